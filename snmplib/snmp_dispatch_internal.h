// Steps of request dispatch that only the tests and fuzz targets call on
// their own.
#pragma once

#include <sys/select.h>

#include <cstddef>

struct agent_session;
struct session_handle;
struct session_private;
struct transport_endpoint;

// What sess_read and sess_process_packet give: the message (if any) went
// its way, or it could not be read or decoded (the session's error tells
// why where there is one).
constexpr int SESS_READ_OK = 0;
constexpr int SESS_READ_FAILED = -1;

// Reads and processes what one session's socket holds: SESS_READ_OK, or
// SESS_READ_FAILED.
[[nodiscard]] int sess_read(session_handle* handle, fd_set* readable);

// Decodes and dispatches one complete received message. `opaque` is the
// peer address record the transport gave (taken over). SESS_READ_OK, or
// SESS_READ_FAILED when the message could not be decoded.
[[nodiscard]] int sess_process_packet(session_handle* handle, agent_session* session,
                                      session_private* part, transport_endpoint* transport,
                                      void* opaque, int opaque_length, unsigned char* data,
                                      std::size_t length);
