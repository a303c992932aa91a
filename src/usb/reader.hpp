#pragma once
// The reader thread of one USB connection: reads the port, feeds the stream decoder, and on a
// drop-out takes its own connection out of the map and tells the interface.
#include <memory>

#include "core/state_registry.hpp"
#include "usb/identity.hpp"
#include "usb/serial_port.hpp"
#include "usb/usb_state.hpp"

namespace quillmoor::usb {

struct UsbReaderStart {
  const App* app = nullptr;
  UsbDeviceInfo info;
  SerialPort port;
  std::shared_ptr<ReaderControl> control;
  UsbAppState state;
  std::uint64_t token = 0;  // the entry this reader may remove
};

// The body of the reader thread; returns when stopped or after a drop-out.
void run_usb_reader(UsbReaderStart start);

// Starts `run_usb_reader` on a detached thread. Throws std::system_error when no thread can
// be started.
void start_usb_reader(UsbReaderStart start);

}  // namespace quillmoor::usb
