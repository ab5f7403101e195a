// libvncserver up to 0.9.14 gives every viewer that connects over
// WebSocket a context of its own (45 KB) and never frees it, so each
// browser that came and went, or any client that broke off a WebSocket
// handshake, would cost memory for the rest of the run. Every viewer, also
// one dropped during its handshake before kivhost ever hears of it, leaves
// through rfbClientConnectionGone, which the library calls through its
// procedure linkage table: kivhost's own definition below comes first in
// the lookup, runs the library's and then frees the context.
#include <dlfcn.h>
#include <rfb/rfb.h>

#include <cstdlib>
#include <string_view>

namespace {

constexpr int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

constexpr bool kLibraryLeaksContext = number(LIBVNCSERVER_VERSION_MAJOR) == 0 &&
                                      number(LIBVNCSERVER_VERSION_MINOR) == 9 &&
                                      number(LIBVNCSERVER_VERSION_PATCHLEVEL) <= 14;

using ConnectionGone = void (*)(rfbClientPtr);

ConnectionGone library_connection_gone() {
  static const auto gone =
      reinterpret_cast<ConnectionGone>(dlsym(RTLD_NEXT, "rfbClientConnectionGone"));
  return gone;
}

}  // namespace

extern "C" void rfbClientConnectionGone(rfbClientPtr client) {
  ConnectionGone gone = library_connection_gone();
  if (!gone) std::abort();  // linked without libvncserver: cannot happen
  // The library uses the context until it is done with the client, and
  // frees the client record itself.
  void* context = client->wsctx;
  gone(client);
  if (kLibraryLeaksContext) std::free(context);
}
