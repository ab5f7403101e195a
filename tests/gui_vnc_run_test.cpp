// Whole runs of kivhost --vnc: the demonstration driven by a real VNC
// viewer (headless and beside a desktop window), viewers that break the
// protocol, and the command line's refusals and warnings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "guest.h"
#include "options.h"
#include "gui_test_support.h"
#include "reference_image.h"
#include "run_command.h"
#include "temp_dir.h"
#include "vnc_viewer.h"

namespace kivtest {
namespace {

constexpr uint32_t kBlue = 0x3a5891, kActiveTitle = 0xffec91, kStatusText = 0xd2e1ff;

// kivhost run in the background, with the port its server said it took.
// The command runs under timeout(1), which ends its whole process group,
// so that a failing test never leaves a kivhost (or an X server) behind.
class ServedRun {
 public:
  explicit ServedRun(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/timeout", "-k", "10", "300"});
    thread_ = std::thread([this, argv] {
      CommandResult r = run_command(argv, "", {}, [this](int pid, const std::string& err) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        std::smatch m;
        static const std::regex kServing("serving the program's window on [0-9.]+:([0-9]+)");
        if (!port_ && std::regex_search(err, m, kServing)) port_ = std::stoi(m[1]);
        changed_.notify_all();
      });
      std::lock_guard lock(mutex_);
      result_ = r;
      done_ = true;
      changed_.notify_all();
    });
  }
  ~ServedRun() {
    {
      std::lock_guard lock(mutex_);
      if (!done_ && pid_) kill(pid_, SIGTERM);
    }
    thread_.join();
  }

  // The port, or 0 when kivhost ended (or took too long) without one.
  int port() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, VncViewer::kPatience, [&] { return port_ || done_; });
    return port_;
  }
  // Waits for kivhost to end (stopping it past the patience).
  CommandResult finish() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, VncViewer::kPatience, [&] { return done_; }) && pid_)
      kill(pid_, SIGTERM);
    changed_.wait(lock, [&] { return done_; });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pid_ = 0;
  int port_ = 0;
  bool done_ = false;
  CommandResult result_;
  std::thread thread_;
};

auto equals(const Image& expected) {
  return [&expected](const Image& seen) {
    return seen.width == expected.width && seen.height == expected.height &&
           seen.pixels == expected.pixels;
  };
}

// Which pixels of the status line (the bottom 14 rows) are its text.
std::vector<bool> status_text(const Image& image) {
  std::vector<bool> text;
  for (int y = image.height - 14; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) text.push_back(image.at(x, y) == kStatusText);
  return text;
}

struct Mode {
  const char* name;
  std::vector<std::string> prefix;   // what kivhost runs under
  std::vector<std::string> options;  // kivhost's own
};

void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.name;
}

class VncDemo : public ::testing::TestWithParam<Mode> {};

// The session of scripts/demo-session.events, played from a viewer. The
// viewer waits after each step until the picture shows the program took
// it in (a press and a move taken in the same frame would make the press
// land where the move went), and the pictures where the scripted session
// has references must equal them: only the checkerboard's phase follows
// the frame count, and it comes round every twenty frames.
TEST_P(VncDemo, AViewerDragsAWindowRaisesAnotherAndQuits) {
  const Image first = reference_picture("demo-frame-0");
  const Image dragged = reference_picture("demo-frame-18");
  const Image raised = reference_picture("demo-frame-30");
  std::vector<std::string> argv = GetParam().prefix;
  argv.push_back(kKivhostPath);
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  argv.insert(argv.end(), {"--vnc", "0", kPanedeckPath});
  ServedRun run(argv);
  ASSERT_NE(run.port(), 0) << run.finish().err;
  VncViewer viewer(run.port());
  ASSERT_TRUE(viewer.connected());
  // The desktop's own pointer may stand over the window, and the program
  // may hear of it after the viewer's: the viewer puts its pointer where
  // the first frame has it until the picture shows it there.
  ASSERT_TRUE(viewer.wait_until([&](const Image& v) {
    if (equals(first)(v)) return true;
    viewer.pointer(0, 0, 0);
    return false;
  })) << "the first picture never came";
  // A viewer learns the window's title when it connects, once the window is open.
  EXPECT_EQ(VncViewer(run.port()).desktop_name(), "Panedeck - drag/click to stack");

  // A press on the blue window raises it over the purple one.
  viewer.pointer(100, 90, 0);
  viewer.pointer(100, 90, 1);
  ASSERT_TRUE(viewer.wait_until([](const Image& v) {
    return v.at(200, 150) == kBlue && v.at(85, 82) == kActiveTitle;
  })) << "the press never raised the blue window";

  viewer.pointer(160, 150, 1);
  viewer.pointer(260, 210, 1);
  viewer.pointer(300, 240, 1);
  ASSERT_TRUE(viewer.wait_until(equals(dragged))) << "the drag never showed";

  // Released, the window stays where it is when the pointer moves on.
  viewer.pointer(300, 240, 0);
  viewer.pointer(250, 170, 0);
  ASSERT_TRUE(viewer.wait_until([&](const Image& v) {
    return status_text(v) != status_text(dragged);
  })) << "the status line never followed the pointer";

  viewer.pointer(250, 170, 1);
  ASSERT_TRUE(viewer.wait_until(equals(raised))) << "the click never raised the purple window";
  viewer.pointer(250, 170, 0);
  viewer.key('q');
  CommandResult r = run.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Modes, VncDemo,
                         ::testing::Values(Mode{"Headless", {}, {"--headless"}},
                                           Mode{"BesideADesktopWindow",
                                                {"/usr/bin/xvfb-run", "-a", "-s",
                                                 "-screen 0 1024x768x24"},
                                                {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A viewer of the test's own over a plain socket, for what no real viewer
// does: break off, send nonsense, never read.
class RawViewer {
 public:
  explicit RawViewer(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawViewer() { close(fd_); }
  bool connected() const { return connected_; }

  // Whether all of it went (false once the server has dropped this viewer).
  bool send_bytes(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads exactly n bytes (less only if the server closes or stays silent
  // past the patience).
  std::string receive(size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(VncViewer::kPatience.count() * 1000)) <= 0) break;
      ssize_t k = recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    return got;
  }
  // Version 3.8, no security, a shared session; true once the server has
  // introduced its framebuffer.
  bool handshake() {
    if (receive(12).size() != 12) return false;
    send_bytes("RFB 003.008\n");
    std::string count = receive(1);
    if (count.size() != 1 || receive(static_cast<uint8_t>(count[0])).empty()) return false;
    send_bytes(std::string(1, '\x01'));
    if (receive(4) != std::string(4, '\0')) return false;
    send_bytes(std::string(1, '\x01'));
    std::string init = receive(24);
    if (init.size() != 24) return false;
    size_t name = static_cast<uint8_t>(init[22]) << 8 | static_cast<uint8_t>(init[23]);
    return receive(name).size() == name;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Message bytes, written as text.
const std::string kFullUpdateRequest("\x03\x00\x00\x00\x00\x00\x02\x80\x01\x68", 10);
const std::string kRawEncodingOnly("\x02\x00\x00\x01\x00\x00\x00\x00", 8);

const std::string kWebSocketHandshake =
    "GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nOrigin: http://127.0.0.1\r\nSec-WebSocket-Protocol: binary\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct Hostile {
  const char* what;
  bool handshake;  // first the whole handshake, as a real viewer
  std::string bytes;
  size_t read_then_leave;  // bytes read back before leaving
};

const Hostile kHostile[] = {
    {"nonsense instead of a version", false, "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 0},
    {"a version with a terminal's escape in it", false, "RFB 003\x1b[2J\n", 0},
    {"a WebSocket handshake broken off", false, "GET / HTTP/1.1\r\nUpgrade: websocket\r\n", 0},
    {"an unknown message", true, "\xfe\xfe\xfe\xfe", 0},
    {"half a message", true, "\x03\x00\x00", 0},
    {"a pixel format of 7 bits", true,
     std::string("\x00\x00\x00\x00\x07\x07\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00",
                 20),
     0},
    {"a cut text of 2 GiB that never comes", true,
     std::string("\x06\x00\x00\x00\x7f\xff\xff\xff", 8) + "abc", 0},
    {"a full update left half-read", true, kRawEncodingOnly + kFullUpdateRequest, 1000},
    {"a WebSocket viewer that sends nonsense", false, kWebSocketHandshake + "\x82\x85nonsense", 12},
    {"a WebSocket viewer that leaves at once", false, kWebSocketHandshake, 0},
};

// Viewers that break the protocol, leave mid-update or never read lose
// their connection and nothing else: the program runs on, a real viewer
// still drives it, and kivhost ends cleanly (under the sanitizers, with
// nothing leaked).
TEST(VncRun, HostileViewersNeverDisturbTheProgram) {
  const Image first = reference_picture("demo-frame-0");
  ServedRun run({kKivhostPath, "--headless", "--vnc", "0", kPanedeckPath});
  ASSERT_NE(run.port(), 0) << run.finish().err;
  for (const Hostile& h : kHostile) {
    RawViewer raw(run.port());
    ASSERT_TRUE(raw.connected()) << h.what;
    if (h.handshake) {
      ASSERT_TRUE(raw.handshake()) << h.what;
    }
    raw.send_bytes(h.bytes);
    if (h.read_then_leave) {
      EXPECT_EQ(raw.receive(h.read_then_leave).size(), h.read_then_leave) << h.what;
    }
  }
  // One that asks for the whole picture over and over and never reads,
  // until the server gives up on it: its socket fills, and the server's
  // writes to it wait.
  RawViewer stuck(run.port());
  ASSERT_TRUE(stuck.handshake());
  stuck.send_bytes(kRawEncodingOnly);
  std::atomic<bool> done{false};
  std::thread asking([&] {
    while (!done && stuck.send_bytes(kFullUpdateRequest))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });

  VncViewer viewer(run.port());
  ASSERT_TRUE(viewer.connected());
  viewer.pointer(0, 0, 0);
  EXPECT_TRUE(viewer.wait_until(equals(first)));
  viewer.key('q');
  CommandResult r = run.finish();
  done = true;
  asking.join();
  EXPECT_EQ(r.status, 0) << r.err;
  // Each fault is named.
  for (const char* fault :
       {"webSocketsHandshake", "unknown message type 254", "client bits per pixel not 8, 16 or 32",
        "too big cut text", "Connection reset by peer"})
    EXPECT_TRUE(r.err.find(fault) != std::string::npos) << fault << " not in\n" << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a viewer's bytes reached the terminal";
}

TEST(VncRun, ParsesWhereToServe) {
  struct Case {
    const char* value;
    const char* address;
    uint16_t port;
  };
  for (const Case& c :
       {Case{"5901", "127.0.0.1", 5901}, Case{"0", "127.0.0.1", 0},
        Case{"0.0.0.0:65535", "0.0.0.0", 65535}, Case{"10.1.2.3:0", "10.1.2.3", 0}}) {
    kiv::Options o = kiv::parse_options({"--vnc", c.value, "prog"});
    EXPECT_TRUE(o.gui.vnc.enabled);
    EXPECT_EQ(o.gui.vnc.address, c.address);
    EXPECT_EQ(o.gui.vnc.port, c.port);
  }
  kiv::Options o = kiv::parse_options({"--vnc-password-file", "pw", "--vnc", "5900", "prog"});
  EXPECT_EQ(o.gui.vnc.password_file, "pw");
  EXPECT_FALSE(kiv::parse_options({"prog"}).gui.vnc.enabled);
}

struct Refusal {
  std::vector<std::string> options;
  const char* message;
};

// A bad --vnc or password file stops kivhost before the program starts,
// with status 125 and one line that says what is wrong, and never shows
// the password.
TEST(VncRun, RefusesBadOptionsAndPasswordFilesBeforeTheProgramStarts) {
  TempDir dir;
  const std::string long_password = "correcthorse";
  const Refusal refusals[] = {
      {{"--vnc", "65536"}, "--vnc needs [ADDR:]PORT with a port from 0 to 65535, not '65536'"},
      {{"--vnc", "127.0.0.1:"},
       "--vnc needs [ADDR:]PORT with a port from 0 to 65535, not '127.0.0.1:'"},
      {{"--vnc", "localhost:5900"},
       "--vnc needs an IPv4 address such as 127.0.0.1 or 0.0.0.0 before the port, not 'localhost'"},
      {{"--vnc", ""}, "--vnc needs [ADDR:]PORT with a port from 0 to 65535, not ''"},
      {{"--vnc-password-file", dir.write("pw", "secret\n")}, "--vnc-password-file needs --vnc"},
      {{"--vnc", "0", "--vnc-password-file", dir.file("missing")},
       ": cannot open it: No such file or directory"},
      {{"--vnc", "0", "--vnc-password-file", dir.path().string()},
       ": cannot read it: Is a directory"},
      {{"--vnc", "0", "--vnc-password-file", dir.write("empty", "\nsecret\n")},
       ": holds no password (its first line is empty)"},
      {{"--vnc", "0", "--vnc-password-file", dir.write("nul", std::string("se\0cret\n", 8))},
       ": the password holds a NUL byte"},
      {{"--vnc", "0", "--vnc-password-file", dir.write("long", long_password + "\n")},
       ": the password is longer than 8 characters; VNC password authentication uses only the "
       "first 8"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> argv = {kKivhostPath, "--headless"};
    argv.insert(argv.end(), r.options.begin(), r.options.end());
    argv.insert(argv.end(), {kKivtestPath, "say", "started"});
    CommandResult run = run_command(argv);
    EXPECT_EQ(run.status, 125) << r.message;
    EXPECT_EQ(run.out, "") << r.message;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(long_password), std::string::npos) << run.err;
  }
}

struct Exposure {
  const char* address;
  bool password;
  bool warned;
};

// Serving beyond this machine without a password is allowed, with a
// warning; on a loopback address, or with a password, there is none.
TEST(VncRun, WarnsWhenOtherMachinesCanConnectWithoutAPassword) {
  TempDir dir;
  const std::string password_file = dir.write("pw", "secret\n");
  for (const Exposure& e :
       {Exposure{"127.0.0.1", false, false}, Exposure{"127.0.0.2", false, false},
        Exposure{"0.0.0.0", false, true}, Exposure{"0.0.0.0", true, false}}) {
    std::vector<std::string> argv = {kKivhostPath, "--headless", "--vnc",
                                     std::string(e.address) + ":0"};
    if (e.password) argv.insert(argv.end(), {"--vnc-password-file", password_file});
    argv.insert(argv.end(), {kKivtestPath, "exit", "0"});
    CommandResult run = run_command(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("serving the program's window on ") + e.address + ":"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("is reachable from other machines and asks for no password") !=
                  std::string::npos,
              e.warned)
        << e.address << " " << e.password << ":\n"
        << run.err;
  }
}

}  // namespace
}  // namespace kivtest
