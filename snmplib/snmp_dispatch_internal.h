// Steps of request dispatch that only the tests and fuzz targets call on
// their own.
#pragma once

#include <sys/select.h>

#include <cstddef>

struct agent_session;
struct session_handle;
struct session_private;
struct transport_endpoint;

// Reads and processes what one session's socket holds: 0, or -1.
[[nodiscard]] int sess_read(session_handle* handle, fd_set* readable);

// Decodes and dispatches one complete received message. `opaque` is the
// peer address record the transport gave (taken over). 0, or -1 when the
// message could not be decoded.
[[nodiscard]] int sess_process_packet(session_handle* handle, agent_session* session,
                                      session_private* part, transport_endpoint* transport,
                                      void* opaque, int opaque_length, unsigned char* data,
                                      std::size_t length);
