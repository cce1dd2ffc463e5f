// Default transport domains and default target addresses per application
// name, set by the library and by the directives "defDomain" and
// "defTarget". A directive value always wins over the library's.
#pragma once

// Sets the library's domain list of an application from blank-separated
// (optionally quoted) words; with no words the library list is dropped.
// Gives 1 when a previous library list was replaced, else 0.
// The result is no status (nothing failed when it is dropped).
int tavrik_set_default_domain(const char* application, const char* domains);
// Sets the library's default target of an application and domain; a null
// or empty target drops it. Gives 1 when a previous default was replaced.
// The result is no status (nothing failed when it is dropped).
int tavrik_set_default_target(const char* application, const char* domain, const char* target);

// The application's domain list (ending with null): the directive list when
// set, else the library's; null when there is none.
[[nodiscard]] const char* const* tavrik_lookup_default_domain(const char* application);
// The default target of an application and domain: the directive's when
// set, else the library's; null when there is none.
[[nodiscard]] const char* tavrik_lookup_default_target(const char* application, const char* domain);

// Registers "defDomain" and "defTarget" for the "snmp" files and the
// application's own (library start-up). Their values are dropped before
// every full configuration read.
void tavrik_register_service_handlers();
// Drops every directive value of both tables (entries left empty go).
void tavrik_clear_user_defaults();
