/*
 * Starts a private X server process for each test, connects to it and draws windows whose pixels
 * can be predicted. SetUp reads the display number the server chose from a pipe and exports it as
 * DISPLAY before it connects, so code that takes its display from the environment reaches the same
 * server. The helpers that change windows or properties end in sync(), which makes their effect
 * visible to other connections. TearDown drops the connection before it stops the server.
 */
#pragma once
// A display of the test's own (Xvfb -displayfd, so parallel tests never collide) and a
// fixture window of an odd size whose four quarters have known colours, painted by the server
// itself from a background pixmap.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "recording/xcb.hpp"

namespace quillmoor::test {

// Used unconverted as pixel values, so they read as 0xRRGGBB only on a visual with red in the high
// byte.
inline constexpr std::uint32_t kTopLeft = 0xff0000, kTopRight = 0x00ff00, kBottomLeft = 0x0000ff,
                               kBottomRight = 0xffff00;

class XvfbFixture : public ::testing::Test {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      // Reached only if exec fails. _exit skips the exit handlers copied from the test process.
      _exit(127);
    }
    // The read loop sees end of file only when the last write end is closed; with this copy open,
    // a server that failed to start would hang the test.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    auto x = recording::XConnection::open();
    ASSERT_TRUE(x) << x.error();
    x_ = std::move(*x);
  }

  void TearDown() override {
    x_.reset();
    // pid_ is -1 if the fork never happened, and kill(-1) would signal every process it may.
    // waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  xcb_connection_t* c() { return x_->get(); }
  xcb_window_t root() { return x_->root(); }

  // A window of w x h at (x, y), its quarters in the four colours (or all in `fill`).
  xcb_window_t make_window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, bool map = true,
                           std::optional<std::uint32_t> fill = std::nullopt) {
    xcb_pixmap_t picture = xcb_generate_id(c());
    xcb_create_pixmap(c(), 24, picture, root(), w, h);
    xcb_gcontext_t gc = xcb_generate_id(c());
    xcb_create_gc(c(), gc, picture, 0, nullptr);
    auto paint = [&](std::uint32_t colour, std::int16_t px, std::int16_t py, std::uint16_t pw, std::uint16_t ph) {
      xcb_change_gc(c(), gc, XCB_GC_FOREGROUND, &colour);
      xcb_rectangle_t r{px, py, pw, ph};
      xcb_poly_fill_rectangle(c(), picture, gc, 1, &r);
    };
    // Halves round down, so an odd pixel goes right or down: 301x201 gives left columns 0 to 149
    // and top rows 0 to 99.
    const std::uint16_t hw = w / 2, hh = h / 2;
    paint(fill.value_or(kTopLeft), 0, 0, hw, hh);
    paint(fill.value_or(kTopRight), std::int16_t(hw), 0, std::uint16_t(w - hw), hh);
    paint(fill.value_or(kBottomLeft), 0, std::int16_t(hh), hw, std::uint16_t(h - hh));
    paint(fill.value_or(kBottomRight), std::int16_t(hw), std::int16_t(hh), std::uint16_t(w - hw),
          std::uint16_t(h - hh));
    xcb_window_t win = xcb_generate_id(c());
    const std::uint32_t values[] = {picture, 1};  // background pixmap, override-redirect
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, win, root(), x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x_->screen()->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_free_gc(c(), gc);
    // The server keeps the pixmap alive for as long as the window's background needs it.
    xcb_free_pixmap(c(), picture);
    if (map) xcb_map_window(c(), win);
    sync();
    return win;
  }

  void set_cardinal(xcb_window_t w, const char* name, std::uint32_t value) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, x_->atom(name), XCB_ATOM_CARDINAL, 32, 1, &value);
    sync();
  }
  void set_wm_state(xcb_window_t w, std::uint32_t state) {
    // WM_STATE holds a state and an icon window, and its type is the WM_STATE atom itself. State 3
    // means iconic.
    const std::uint32_t v[] = {state, XCB_WINDOW_NONE};
    xcb_atom_t a = x_->atom("WM_STATE");
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, a, a, 32, 2, v);
    sync();
  }
  // The server handles a connection's requests in order, so this reply proves the earlier ones are
  // done.
  void sync() { free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

  std::string display_;
  pid_t pid_ = -1;
  std::unique_ptr<recording::XConnection> x_;
};

}  // namespace quillmoor::test
