#include "vnc_viewer.h"

#include <rfb/rfbclient.h>

#include <cstdlib>
#include <cstring>

namespace kivtest {

namespace {

// The tag under which the client record points back at its VncViewer.
int g_viewer_tag;

VncViewer& viewer_of(rfbClient* client) {
  return *static_cast<VncViewer*>(rfbClientGetClientData(client, &g_viewer_tag));
}

void ignore_message(const char*, ...) {}

}  // namespace

VncViewer::VncViewer(int port, const std::string& password) : password_(password) {
  rfbClientLog = ignore_message;
  rfbClient* client = rfbGetClient(8, 3, 4);
  // 0x00RRGGBB in host order, as kivhost's framebuffers and Image.
  client->format.redShift = 16;
  client->format.greenShift = 8;
  client->format.blueShift = 0;
  client->appData.encodingsString = "zrle hextile raw";  // lossless only
  client->appData.enableJPEG = FALSE;
  client->appData.useRemoteCursor = TRUE;  // the pointer is not drawn into the pixels
  client->MallocFrameBuffer = allocate;
  client->GetPassword = give_password;
  client->GotFrameBufferUpdate = count_update;
  free(client->serverHost);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = port;
  client->readTimeout = static_cast<unsigned>(kPatience.count());
  rfbClientSetClientData(client, &g_viewer_tag, this);
  // On failure the client record is freed by rfbInitClient itself.
  if (rfbInitClient(client, nullptr, nullptr)) client_ = client;
}

VncViewer::~VncViewer() {
  if (!client_) return;
  // The pointer's shape is the viewer's to free: rfbClientCleanup leaves it.
  free(client_->rcSource);
  free(client_->rcMask);
  rfbClientCleanup(client_);
}

rfbBool VncViewer::allocate(rfbClient* client) {
  VncViewer& v = viewer_of(client);
  v.pixels_.assign(static_cast<size_t>(client->width) * client->height, 0);
  client->frameBuffer = reinterpret_cast<uint8_t*>(v.pixels_.data());
  return TRUE;
}

// libvncclient frees what this returns, but not an empty string: none
// is given then, which it takes as no password.
char* VncViewer::give_password(rfbClient* client) {
  const std::string& password = viewer_of(client).password_;
  return password.empty() ? nullptr : strdup(password.c_str());
}

void VncViewer::count_update(rfbClient* client, int, int, int w, int h) {
  viewer_of(client).updated_pixels_ += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
}

bool VncViewer::wait_until(const std::function<bool(const Image&)>& done,
                           std::chrono::seconds limit) {
  if (!client_) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (done(view())) return true;
  while (std::chrono::steady_clock::now() < deadline) {
    // libvncclient reads ahead: a message may wait in its buffer, where
    // the socket shows nothing more.
    int ready = client_->buffered > 0 ? 1 : WaitForMessage(client_, 100000);
    if (ready < 0) return false;
    if (ready == 0) continue;
    if (!HandleRFBServerMessage(client_)) return false;
    if (done(view())) return true;
  }
  return false;
}

Image VncViewer::view() const {
  if (!client_) return {};
  Image image{client_->width, client_->height, pixels_};
  // The fourth byte of a pixel is padding, which some encodings fill.
  for (uint32_t& p : image.pixels) p &= 0xffffff;
  return image;
}

std::string VncViewer::desktop_name() const {
  return client_ && client_->desktopName ? client_->desktopName : "";
}

void VncViewer::pointer(int x, int y, int buttons) {
  if (client_) SendPointerEvent(client_, x, y, buttons);
}

void VncViewer::key(uint32_t keysym) {
  if (!client_) return;
  SendKeyEvent(client_, keysym, TRUE);
  SendKeyEvent(client_, keysym, FALSE);
}

}  // namespace kivtest
