#pragma once
// Every wait, time-out and age of the link in one place, so tests can shrink them all.
#include <chrono>

namespace quillmoor::ble {

using std::chrono::milliseconds;

struct BleTimings {
  // scan task
  milliseconds scan_settle{80};   // after stopping a leftover scan, before starting
  milliseconds scan_pause{200};   // between cycles
  milliseconds retention{15000};  // a module not listed again stays this long
  // connect flow
  milliseconds connect_timeout{6000};
  milliseconds discover_timeout{6000};
  milliseconds subscribe_timeout{5000};
  milliseconds stream_timeout{5000};
  milliseconds attempt_backoff{300};
  // every connection query and disconnect request the flow, the monitor and the disconnect
  // routine would otherwise wait on without end
  milliseconds query_bound{2000};
  // monitor
  milliseconds monitor_tick{200};
  milliseconds console_limit{1000};  // one line per class per this
  milliseconds rate_window{1000};
  // primitives
  int disconnect_passes = 10;
  milliseconds disconnect_recheck{100};
  milliseconds write_check_timeout{600};
  milliseconds write_timeout{2200};
  milliseconds cleanup_unsubscribe_timeout{2000};
  milliseconds cleanup_disconnect_timeout{2000};
  // commands
  milliseconds cold_restart_wait{80};
  milliseconds batch_pause{250};
  milliseconds single_settle{100};
  milliseconds single_pre_discover{100};
  milliseconds batch_pre_discover{250};
};

}  // namespace quillmoor::ble
