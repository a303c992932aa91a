/*
 * Plays a scripted radio: each operation of an adapter or peripheral takes its next scripted step,
 * writes a journal entry, waits out the step and only then changes the shared state. One World
 * holds that state, and the adapters and peripherals are thin handles onto it. Timed behaviour
 * such as advertising, notifications, replies and link drops runs in detached coroutines on the
 * World's strand, while calls run on their caller's executor, so one mutex guards what both touch.
 * A counter that moves with each scan or link change lets a sleeping coroutine notice on waking
 * that its scan or link is over and quit.
 */
#include "ble/sim/sim_central.hpp"

#include <algorithm>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "ble/identity.hpp"
#include "ble/sim/journal.hpp"

namespace quillmoor::ble::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A negative delay counts as zero, so the wait still passes through the timer but completes at
// once.
asio::awaitable<void> sleep_ms(std::int64_t ms) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)));
  co_await t.async_wait(asio::use_awaitable);
}

// Takes an absolute time so that repeating senders can add their interval to the last due time and
// not drift. A time already past completes at once, which lets a late sender catch up.
asio::awaitable<void> sleep_until(SteadyClock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(at);
  co_await t.async_wait(asio::use_awaitable);
}

// A hanging call: it ends only when its cancellation slot fires.
asio::awaitable<void> forever() {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(SteadyClock::time_point::max());
  co_await t.async_wait(asio::use_awaitable);
}

// The journal's word for a step; it is written before the step is played, so a hanging call leaves
// its entry too.
const char* outcome_of(const Step& s) {
  switch (s.result) {
    case StepResult::ok: return "ok";
    case StepResult::error: return "error";
    case StepResult::hang: return "hang";
  }
  return "ok";
}

// Turns a step into the call's result. A hang ignores the delay and leaves only through the
// exception that cancellation raises, so the lines after it never run for it. An error is given
// after the delay, not before: 500 ms with an error fails half a second into the call.
asio::awaitable<Result<void>> play(const Step& step) {
  if (step.result == StepResult::hang) co_await forever();
  co_await sleep_ms(step.delay_ms);
  if (step.result == StepResult::error) co_return err(step.error);
  co_return Result<void>{};
}

// Matches one unbroken run of bytes, compared as raw text; an empty needle matches any data.
bool contains_subsequence(const Bytes& hay, const std::string& needle) {
  const std::string_view text(reinterpret_cast<const char*>(hay.data()), hay.size());
  return text.find(needle) != std::string_view::npos;
}

class World;

// One scripted module. It keeps a reference to its Device inside the World's scenario, so it holds
// the World alive through world_ and relies on the device list keeping its place in memory.
class SimPeripheral final : public Peripheral, public std::enable_shared_from_this<SimPeripheral> {
 public:
  SimPeripheral(std::shared_ptr<World> world, const Device& spec) : world_(std::move(world)), spec_(spec) {
    if (spec_.ota) ota.emplace(*spec_.ota);
    if (spec_.firmware) firmware.emplace(*spec_.firmware);
  }

  std::string id() const override { return spec_.address; }
  Op<std::optional<PeripheralProperties>> properties() override;
  Op<void> connect() override;
  Op<bool> is_connected() override;
  Op<void> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  Op<void> subscribe(const Characteristic& c) override;
  Op<void> unsubscribe(const Characteristic& c) override;
  Op<NotificationStream> notifications() override;
  Op<void> write(const Characteristic& c, Bytes data, WriteKind kind) override;
  Op<void> disconnect() override;

  const Device& spec() const { return spec_; }

  // Guarded by the world's mutex.
  bool ever_reported = false;
  bool link_up = false;
  // Moves on both link up and link down, so each link has a number of its own: the first is 1, its
  // loss makes 2, the next link is 3. A coroutine that remembers 1 can therefore never mistake
  // link 3 for its own.
  std::uint64_t link_generation = 0;
  // True only between a successful discovery and the next link loss; until then characteristics()
  // answers with an empty list.
  bool services_known = false;
  // Weak on purpose: the subscriber owns its queue, and dropping it is enough to end delivery.
  std::vector<std::weak_ptr<ItemQueue<Notification>>> streams;
  std::optional<OtaResponder> ota;
  std::optional<FirmwareModule> firmware;
  // Zero means no frames are playing. A live link is numbered 1 or higher, so zero never equals
  // one.
  std::uint64_t firmware_streaming_generation = 0;  // the link whose frames are being played
  std::size_t connect_calls = 0, discover_calls = 0, subscribe_calls = 0, unsubscribe_calls = 0, notification_calls = 0,
              write_calls = 0, disconnect_calls = 0;

 private:
  // Locks the world's mutex itself, as link_up_now does, so neither may be called with it held.
  const Step& next(const std::vector<Step>& steps, std::size_t& calls);
  void link_up_now();
  void answer_ota(const Bytes& data);
  void answer_firmware(const Bytes& data);
  void push_all(const Bytes& bytes);  // world mutex held
  asio::awaitable<void> play_firmware(std::uint64_t generation);
  void link_down(bool end_streams);  // world mutex held
  asio::awaitable<void> play_item(std::weak_ptr<ItemQueue<Notification>> stream, std::uint64_t generation,
                                  NotifyItem item);

  std::shared_ptr<World> world_;
  const Device& spec_;
};

class World : public std::enable_shared_from_this<World> {
 public:
  // The journal is built from the member and not the parameter, which has been moved from by then;
  // this needs scenario to stay declared before journal. An empty clock falls back to the steady
  // clock.
  World(asio::io_context& io, Scenario scenario, SimClock clock)
      : io(io),
        strand(asio::make_strand(io)),
        scenario(std::move(scenario)),
        journal(this->scenario.journal),
        clock(clock ? std::move(clock) : SimClock([] { return SteadyClock::now(); })) {}

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  Scenario scenario;
  Journal journal;
  SimClock clock;

  // Not recursive, and never held across a co_await: a coroutine suspended with it would block the
  // others that need it.
  std::mutex mutex;
  std::optional<SteadyClock::time_point> t0;
  bool scanning = false;
  // Moves on each accepted start and stop, which ends the advertising loops of earlier scans at
  // their next wake-up.
  std::uint64_t scan_generation = 0;
  std::vector<Uuid> filter;
  std::vector<std::weak_ptr<ItemQueue<CentralEvent>>> event_streams;
  std::vector<std::shared_ptr<SimPeripheral>> peripherals;

  // Mutex held or not: t0 is set once, under the mutex, before any reader needs it.
  std::int64_t t_ms() {
    if (!t0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock() - *t0).count();
  }

  void record(JournalEntry e) {
    e.t_ms = t_ms();
    journal.append(e);
  }

  std::optional<std::string> error_for(const char* op) {
    auto it = scenario.errors.find(op);
    if (it == scenario.errors.end()) return std::nullopt;
    return it->second;
  }

  // World mutex held.
  void broadcast(CentralEventKind kind, const std::string& id) {
    std::erase_if(event_streams, [](auto& w) { return w.expired(); });
    for (auto& w : event_streams)
      if (auto q = w.lock()) q->push(CentralEvent{kind, id});
  }

  // Detached work shares one strand, so two such coroutines never run at the same moment. Nobody
  // awaits them; each has to find its own reason to end.
  void spawn(asio::awaitable<void> a) { asio::co_spawn(strand, std::move(a), asio::detached); }

  // One loop per module and scan. The checks are made anew on each round, so a module can come on
  // air, vanish or connect in the middle of a scan.
  asio::awaitable<void> advertise(std::shared_ptr<SimPeripheral> p, std::uint64_t generation) {
    const Device& d = p->spec();
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!scanning || scan_generation != generation) co_return;
        const std::int64_t t = t_ms();
        // The window includes its start and excludes its end: with appear_ms 1000 and vanish_ms
        // 3000 the module is heard at 1000 but no longer at 3000. A connected module stays silent.
        const bool on_air = t >= d.appear_ms && (!d.vanish_ms || t < *d.vanish_ms) && !p->link_up;
        // An empty filter lets every module through; otherwise one shared service is enough.
        const bool wanted = filter.empty() || std::any_of(filter.begin(), filter.end(), [&](const Uuid& u) {
                              return std::find(d.services.begin(), d.services.end(), u) != d.services.end();
                            });
        if (on_air && wanted) {
          // The flag is not reset by a new scan or a disconnect, so a module is discovered once
          // and updated from then on.
          broadcast(p->ever_reported ? CentralEventKind::updated : CentralEventKind::discovered, d.address);
          p->ever_reported = true;
        }
      }
      co_await sleep_ms(d.advertise_every_ms);
    }
  }
};

class SimAdapter final : public Adapter {
 public:
  explicit SimAdapter(std::shared_ptr<World> w) : w_(std::move(w)) {}

  Op<void> start_scan(std::vector<Uuid> service_uuids) override {
    auto error = w_->error_for("start_scan");
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(w_->mutex);
      // Starts scenario time before the journal entry is stamped, and does so even when the scan
      // is scripted to fail. Later scans keep the first start.
      if (!w_->t0) w_->t0 = w_->clock();
    }
    w_->record({.op = "start_scan", .filter = service_uuids, .outcome = error ? "error" : "ok"});
    if (error) co_return err(*error);
    {
      std::lock_guard lock(w_->mutex);
      w_->scanning = true;
      w_->filter = std::move(service_uuids);
      // Starting again without a stop also moves the number, so the old loops end and modules are
      // not reported twice per interval.
      generation = ++w_->scan_generation;
    }
    for (const auto& p : w_->peripherals) w_->spawn(w_->advertise(p, generation));
    co_return Result<void>{};
  }

  Op<void> stop_scan() override {
    auto error = w_->error_for("stop_scan");
    w_->record({.op = "stop_scan", .outcome = error ? "error" : "ok"});
    if (error) co_return err(*error);
    std::lock_guard lock(w_->mutex);
    w_->scanning = false;
    // Loops asleep at this point would miss a stop followed quickly by a new start if they looked
    // at the flag alone.
    ++w_->scan_generation;
    co_return Result<void>{};
  }

  Op<EventStream> events() override {
    auto error = w_->error_for("events");
    w_->record({.op = "events", .outcome = error ? "error" : "ok"});
    if (error) co_return err(*error);
    // The world keeps only a weak reference, so the stream lives as long as its caller holds it;
    // broadcast sweeps out the expired ones.
    auto q = std::make_shared<ItemQueue<CentralEvent>>(w_->io.get_executor());
    std::lock_guard lock(w_->mutex);
    w_->event_streams.push_back(q);
    co_return q;
  }

  Op<std::vector<PeripheralHandle>> peripherals() override {
    if (auto error = w_->error_for("peripherals")) co_return err(*error);
    std::vector<PeripheralHandle> out;
    const std::int64_t t = w_->t_ms();
    for (const auto& p : w_->peripherals) {
      const Device& d = p->spec();
      // Listing ends at forget_ms, not vanish_ms: with 3000 for vanish and 8000 for forget, a
      // module at 5000 is silent but still listed. Before the first scan the time is 0, so only
      // modules with appear_ms of zero or less are listed.
      if (t >= d.appear_ms && (!d.forget_ms || t < *d.forget_ms)) out.push_back(p);
    }
    co_return out;
  }

 private:
  std::shared_ptr<World> w_;
};

class SimCentral final : public Central {
 public:
  explicit SimCentral(std::shared_ptr<World> w) : w_(std::move(w)) {}
  Op<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    if (auto error = w_->error_for("adapters")) co_return err(*error);
    std::vector<std::shared_ptr<Adapter>> out;
    // Each handle is new but all share one world, so a scan started on one adapter is the same
    // scan on the others. A count of zero gives an empty list.
    for (std::int64_t i = 0; i < w_->scenario.adapters; ++i) out.push_back(std::make_shared<SimAdapter>(w_));
    co_return out;
  }

 private:
  std::shared_ptr<World> w_;
};

const Step& SimPeripheral::next(const std::vector<Step>& steps, std::size_t& calls) {
  std::lock_guard lock(world_->mutex);
  // The last step repeats for good: with two steps, calls one to four take steps 0, 1, 1, 1. The
  // list must hold at least one step, or the subtraction wraps around.
  const std::size_t i = std::min(calls, steps.size() - 1);
  ++calls;
  return steps[i];
}

Op<std::optional<PeripheralProperties>> SimPeripheral::properties() {
  co_return std::optional<PeripheralProperties>(
      PeripheralProperties{spec_.name, spec_.address, spec_.services, spec_.rssi});
}

void SimPeripheral::link_up_now() {
  std::lock_guard lock(world_->mutex);
  // A link already up keeps its number and sends no second event, so coroutines tied to it carry
  // on.
  if (link_up) return;
  link_up = true;
  const std::uint64_t generation = ++link_generation;
  world_->broadcast(CentralEventKind::connected, spec_.address);
  if (!spec_.drop_after_ms) return;
  auto self = shared_from_this();
  // The values go in as parameters because a coroutine copies those into its frame; captures would
  // die with the temporary lambda at the first wait.
  world_->spawn(
      [](std::shared_ptr<SimPeripheral> self, std::uint64_t generation, std::int64_t after) -> asio::awaitable<void> {
        co_await sleep_ms(after);
        std::lock_guard lock(self->world_->mutex);
        // If the link was lost and made again during the wait, the number differs and the new link
        // is left alone.
        if (self->link_up && self->link_generation == generation) self->link_down(self->spec_.drop_ends_stream);
      }(self, generation, *spec_.drop_after_ms));
}

// Moving the number stops scripted notifications and firmware frames of this link. Without
// end_streams the queues stay open but silent, so a reader sees no end and has to learn of the
// loss another way.
void SimPeripheral::link_down(bool end_streams) {
  link_up = false;
  if (firmware) firmware->link_lost();
  ++link_generation;
  services_known = false;
  if (end_streams) {
    for (auto& w : streams)
      if (auto q = w.lock()) q->close();
    streams.clear();
  }
  world_->broadcast(CentralEventKind::disconnected, spec_.address);
}

Op<void> SimPeripheral::connect() {
  const Step& step = next(spec_.connect, connect_calls);
  world_->record({.op = "connect", .device = spec_.address, .outcome = outcome_of(step)});
  // A script may state the link apart from the result; unstated, the link follows success.
  const bool link = step.link.value_or(step.result == StepResult::ok);
  // The link comes up although the call fails or hangs. It needs a coroutine of its own, since a
  // hanging play never returns to this function.
  if (link && step.result != StepResult::ok) {
    world_->spawn([](std::shared_ptr<SimPeripheral> self, std::int64_t delay) -> asio::awaitable<void> {
      co_await sleep_ms(delay);
      self->link_up_now();
    }(shared_from_this(), step.delay_ms));
  }
  auto r = co_await play(step);
  // A call that succeeds answers with the link already up, never a moment before it.
  if (link && r) link_up_now();
  co_return r;
}

Op<bool> SimPeripheral::is_connected() {
  // The wait comes first, so the answer is the link's state at the end of the delay, not at the
  // time of the call.
  if (spec_.connected_check_delay_ms > 0) co_await sleep_ms(spec_.connected_check_delay_ms);
  std::lock_guard lock(world_->mutex);
  co_return link_up;
}

Op<void> SimPeripheral::discover_services() {
  const Step& step = next(spec_.discover, discover_calls);
  world_->record({.op = "discover", .device = spec_.address, .outcome = outcome_of(step)});
  auto r = co_await play(step);
  if (r) {
    std::lock_guard lock(world_->mutex);
    services_known = true;
  }
  co_return r;
}

std::vector<Characteristic> SimPeripheral::characteristics() const {
  std::lock_guard lock(world_->mutex);
  std::vector<Characteristic> out;
  if (!services_known) return out;
  for (const auto& s : spec_.gatt)
    for (const auto& c : s.characteristics) out.push_back(Characteristic{c.uuid, s.uuid, c.properties, c.descriptors});
  return out;
}

Op<void> SimPeripheral::subscribe(const Characteristic& c) {
  const Step& step = next(spec_.subscribe, subscribe_calls);
  world_->record({.op = "subscribe", .device = spec_.address, .characteristic = c.uuid, .outcome = outcome_of(step)});
  co_return co_await play(step);
}

Op<void> SimPeripheral::unsubscribe(const Characteristic& c) {
  const Step& step = next(spec_.unsubscribe, unsubscribe_calls);
  world_->record({.op = "unsubscribe", .device = spec_.address, .characteristic = c.uuid, .outcome = outcome_of(step)});
  co_return co_await play(step);
}

asio::awaitable<void> SimPeripheral::play_item(std::weak_ptr<ItemQueue<Notification>> stream, std::uint64_t generation,
                                               NotifyItem item) {
  // Times count from the moment the stream was opened. With at_ms 100 and every_ms 50 the sends
  // fall due at 100, 150 and 200, however long each one takes.
  auto due = SteadyClock::now() + std::chrono::milliseconds(item.at_ms);
  co_await sleep_until(due);
  const Uuid uuid = item.uuid ? *item.uuid : notify_characteristic_uuid();
  // A count of zero sends nothing, and no count goes on until the link or the stream ends. k
  // numbers the sends and picks the generated frame.
  for (std::uint64_t k = 0; !item.count || k < static_cast<std::uint64_t>(*item.count); ++k) {
    {
      std::lock_guard lock(world_->mutex);
      if (!link_up || link_generation != generation) co_return;
      auto q = stream.lock();
      if (!q || q->ended()) co_return;
      q->push(Notification{uuid, item.generate ? generated_frame(*item.generate, k) : *item.bytes});
    }
    // Without an interval the item plays once, whatever its count says.
    if (!item.every_ms) co_return;
    due += std::chrono::milliseconds(*item.every_ms);
    co_await sleep_until(due);
  }
}

Op<NotificationStream> SimPeripheral::notifications() {
  const Step& step = next(spec_.notifications, notification_calls);
  world_->record({.op = "notifications", .device = spec_.address, .outcome = outcome_of(step)});
  auto r = co_await play(step);
  if (!r) co_return std::move(r).take_error();
  auto q = std::make_shared<ItemQueue<Notification>>(world_->io.get_executor());
  std::uint64_t generation = 0;
  {
    // The queue joins the list in the same locked step that reads the link number, so its items
    // are tied to the link that was there when it joined.
    std::lock_guard lock(world_->mutex);
    streams.push_back(q);
    generation = link_generation;
  }
  // Each stream gets its own run of the scripted items, starting from k = 0.
  for (const auto& item : spec_.notify) world_->spawn(play_item(q, generation, item));
  bool start_firmware = false;
  {
    std::lock_guard lock(world_->mutex);
    // Firmware frames go to all streams, so one player per link is enough: a second call on link 3
    // finds 3 already noted and starts nothing. The queue was added before this check, so a player
    // that is just stopping either sees it or has reset the number to zero.
    if (firmware && link_up && firmware_streaming_generation != generation) {
      firmware_streaming_generation = generation;
      start_firmware = true;
    }
  }
  if (start_firmware) world_->spawn(play_firmware(generation));
  co_return q;
}

Op<void> SimPeripheral::write(const Characteristic& c, Bytes data, WriteKind kind) {
  const Step& step = next(spec_.write, write_calls);
  world_->record({.op = "write",
                  .device = spec_.address,
                  .characteristic = c.uuid,
                  .with_response = kind == WriteKind::with_response,
                  .data = data,
                  .outcome = outcome_of(step)});
  auto r = co_await play(step);
  // A failed write never reaches the module, so nothing answers it.
  if (!r) co_return r;
  for (const auto& reply : spec_.replies) {
    // Text is looked for anywhere in the data, bytes only at its start; a reply without text must
    // carry bytes. The size test keeps the comparison from reading past a short write.
    const bool match = reply.match_text
                           ? contains_subsequence(data, *reply.match_text)
                           : data.size() >= reply.match_hex->size() &&
                                 std::equal(reply.match_hex->begin(), reply.match_hex->end(), data.begin());
    if (!match) continue;
    world_->spawn([](std::shared_ptr<SimPeripheral> self, Reply reply) -> asio::awaitable<void> {
      co_await sleep_ms(reply.delay_ms);
      std::lock_guard lock(self->world_->mutex);
      if (!self->link_up) co_return;
      for (auto& w : self->streams)
        if (auto q = w.lock()) q->push(Notification{notify_characteristic_uuid(), reply.bytes});
    }(shared_from_this(), reply));
    // Only the first matching reply answers, so the order in the script decides. The update and
    // firmware responders still get the write afterwards.
    break;
  }
  answer_ota(data);
  answer_firmware(data);
  co_return r;
}

// Sends to each stream still held by its reader, under the default notify characteristic.
void SimPeripheral::push_all(const Bytes& bytes) {
  for (auto& w : streams)
    if (auto q = w.lock()) q->push(Notification{notify_characteristic_uuid(), bytes});
}

void SimPeripheral::answer_firmware(const Bytes& data) {
  std::vector<std::string> replies;
  {
    std::lock_guard lock(world_->mutex);
    if (!firmware || !link_up) return;
    // The update's own commands belong to the update responder.
    if (ota && data.size() > 4 && contains_subsequence(data, "\"ota_")) return;
    replies = firmware->on_write(data);
  }
  // The replies are sent from coroutines, so the write completes without waiting for them. The
  // link is checked again after the delay, and a reply due on a dead link is dropped.
  for (auto& reply : replies) {
    world_->spawn(
        [](std::shared_ptr<SimPeripheral> self, std::string reply, std::int64_t delay) -> asio::awaitable<void> {
          co_await sleep_ms(delay);
          std::lock_guard lock(self->world_->mutex);
          if (self->link_up) self->push_all(Bytes(reply.begin(), reply.end()));
        }(shared_from_this(), std::move(reply), spec_.firmware->reply_delay_ms));
  }
}

asio::awaitable<void> SimPeripheral::play_firmware(std::uint64_t generation) {
  auto due = SteadyClock::now();
  for (;;) {
    {
      std::lock_guard lock(world_->mutex);
      if (!link_up || link_generation != generation) co_return;
      // Dropped and ended queues are removed here so that an empty list means nobody is listening.
      std::erase_if(streams, [](auto& w) {
        auto q = w.lock();
        return !q || q->ended();
      });
      if (streams.empty()) {
        // Clearing the number lets a later notifications() call on the same link start a new
        // player. On link loss this is not needed, as the next link has another number.
        firmware_streaming_generation = 0;
        co_return;
      }
      auto frame = firmware->next_frame();
      push_all(frame.bytes);
      // The first frame goes out at once; the gap to the next is taken from each frame, so the
      // pace can change while streaming.
      due += frame.next_in;
    }
    co_await sleep_until(due);
  }
}

void SimPeripheral::answer_ota(const Bytes& data) {
  std::vector<OtaReply> replies;
  {
    std::lock_guard lock(world_->mutex);
    if (!ota) return;
    replies = ota->on_write(data);
  }
  const std::int64_t delay = spec_.ota->reply_delay_ms;
  const std::optional<std::int64_t> restart_after = spec_.ota->restart_after_ms;
  for (auto& reply : replies) {
    world_->spawn([](std::shared_ptr<SimPeripheral> self, OtaReply reply, std::int64_t delay,
                     std::optional<std::int64_t> restart_after) -> asio::awaitable<void> {
      co_await sleep_ms(delay);
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(self->world_->mutex);
        if (!self->link_up) co_return;
        // Remembered when the reply is sent, so the restart can only cut the link that carried it.
        generation = self->link_generation;
        const Bytes bytes(reply.text.begin(), reply.text.end());
        for (auto& w : self->streams)
          if (auto q = w.lock()) q->push(Notification{notify_characteristic_uuid(), bytes});
      }
      // A restart shows as a link loss that also closes the streams. With a reply delay of 50 ms
      // and a restart after 300 ms, the reply goes out at 50 and the link drops at 350.
      if (!reply.restart || !restart_after) co_return;
      co_await sleep_ms(*restart_after);
      std::lock_guard lock(self->world_->mutex);
      if (self->link_up && self->link_generation == generation) self->link_down(true);
    }(shared_from_this(), std::move(reply), delay, restart_after));
  }
}

Op<void> SimPeripheral::disconnect() {
  const Step& step = next(spec_.disconnect, disconnect_calls);
  world_->record({.op = "disconnect", .device = spec_.address, .outcome = outcome_of(step)});
  auto r = co_await play(step);
  // link_stays plays a request that reports success while the module remains connected. When the
  // link is already down nothing is sent, so one loss gives one disconnected event.
  if (r && !step.link_stays) {
    std::lock_guard lock(world_->mutex);
    if (link_up) link_down(true);
  }
  co_return r;
}

}  // namespace

std::shared_ptr<Central> make_sim_central(asio::io_context& io, Scenario scenario, SimClock clock) {
  auto world = std::make_shared<World>(io, std::move(scenario), std::move(clock));
  // Peripherals need a shared pointer to the world, so they are made after it. They refer to the
  // devices stored in its scenario, so that list must not grow or move afterwards.
  for (const auto& d : world->scenario.devices) world->peripherals.push_back(std::make_shared<SimPeripheral>(world, d));
  return std::make_shared<SimCentral>(world);
}

}  // namespace quillmoor::ble::sim
