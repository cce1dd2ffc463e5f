// The slots of the default store (see snmplib/ds_slots.h).
#include "snmplib/ds_slots.h"

namespace {

constexpr int kBooleanBytes = DS_MAX_SUBIDS / 8;

unsigned char g_booleans[DS_MAX_IDS][kBooleanBytes] = {};
std::int32_t g_integers[DS_MAX_IDS][DS_MAX_SUBIDS] = {};
// Owned std::malloc'd copies. They are never released at exit on purpose:
// the store is read until the very end of the process.
char* g_strings[DS_MAX_IDS][DS_MAX_SUBIDS] = {};

unsigned char bit_of(int slot) {
  return static_cast<unsigned char>(1u << (slot % 8));
}

}  // namespace

bool ds_slot_exists(int store, int slot) {
  return store >= 0 && store < DS_MAX_IDS && slot >= 0 && slot < DS_MAX_SUBIDS;
}

int tavrik_ds_get_boolean(int store, int slot) {
  if (!ds_slot_exists(store, slot)) return -1;
  return (g_booleans[store][slot / 8] & bit_of(slot)) != 0 ? 1 : 0;
}

int tavrik_ds_get_int(int store, int slot) {
  if (!ds_slot_exists(store, slot)) return -1;
  return g_integers[store][slot];
}

const char* tavrik_ds_get_string(int store, int slot) {
  if (!ds_slot_exists(store, slot)) return nullptr;
  return g_strings[store][slot];
}

void ds_slot_put_boolean(int store, int slot, bool on) {
  if (on) {
    g_booleans[store][slot / 8] |= bit_of(slot);
  } else {
    g_booleans[store][slot / 8] &= static_cast<unsigned char>(~bit_of(slot));
  }
}

int ds_slot_flip_boolean(int store, int slot) {
  g_booleans[store][slot / 8] ^= bit_of(slot);
  return tavrik_ds_get_boolean(store, slot);
}

void ds_slot_put_int(int store, int slot, std::int32_t value) {
  g_integers[store][slot] = value;
}

char* ds_slot_swap_string(int store, int slot, char* text) {
  char* old = g_strings[store][slot];
  g_strings[store][slot] = text;
  return old;
}
