/*
 * Runs commands through a Dispatcher built over a small test table and compares the exact text of
 * each answer. A call's JSON arguments are decoded into the typed parameters of a body, and its
 * result is encoded as JSON or its failure sent as a rejection. The fixture supplies host, app and
 * dispatcher, and state registered on the app is found by later calls. Separate tests build their
 * own tables or calls to cover name checks, bytes payloads, the moment an async rejection arrives
 * and the serial order of synchronous commands.
 */
#include "commands/dispatcher.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "support/call.hpp"
#include "support/fake_host.hpp"

namespace quillmoor::commands {
namespace {

// A record used both as argument and as result. The order in record_fields is a contract: it is
// the order of the keys in a reply and of the elements when a caller sends an array, so
// ["s",2.5,21] fills sensorId, volumeMl and temperatureC.
struct Point {
  std::string sensor_id;
  double volume_ml = 0;
  // May be missing from an object and is then answered as null. The array form still needs a place
  // for it, so ["s",2.5] is refused as length 2 instead of 3.
  std::optional<double> temperature_c;
  // Appears in rejections, as in `expected struct Point`.
  static constexpr std::string_view record_name = "Point";
  static constexpr auto record_fields() {
    return std::tuple{field("sensorId", &Point::sensor_id), field("volumeMl", &Point::volume_ml),
                      field("temperatureC", &Point::temperature_c)};
  }
};

// A result whose values are awkward in JSON: NaN and infinity have no JSON form and are written as
// null, a whole double keeps its fraction as 7.0, and an empty optional is null rather than left
// out.
struct Measured {
  std::string label;
  double mean = 0;
  double whole = 0;
  std::optional<std::int64_t> count;
  std::vector<double> values;
  static constexpr std::string_view record_name = "Measured";
  static constexpr auto record_fields() {
    return std::tuple{field("label", &Measured::label), field("mean", &Measured::mean),
                      field("whole", &Measured::whole), field("count", &Measured::count),
                      field("values", &Measured::values)};
  }
};

// State that needs_state receives by type. The fixture does not register it, so a call is refused
// until a test does so itself.
struct Registered {
  int calls = 0;
};

// Holds one command for each way of running a body and for the argument kinds under test. Each arg
// belongs to the lambda parameter in the same position and names the JSON key to read: the
// parameter `id` is filled from `expId`. The table is static, so the returned reference stays
// valid for every fixture.
const std::vector<CommandDef>& test_table() {
  static const std::vector<CommandDef> table = {
      sync_command(
          "rename_thing",
          [](std::int64_t id, std::string name) -> Result<std::string> { return fmt::format("{}:{}", id, name); },
          arg<std::int64_t>("expId"), arg<std::string>("name")),
      sync_command(
          "optional_things",
          [](std::optional<bool> last, std::optional<std::uint64_t> limit) -> Result<OJson> {
            // An absent key and an explicit null both reach the body as an empty optional. Both
            // keys are written in either case, so the reply shows null instead of dropping one.
            return OJson{{"last", last ? OJson(*last) : OJson()}, {"limit", limit ? OJson(*limit) : OJson()}};
          },
          arg<std::optional<bool>>("lastSessionOnly"), arg<std::optional<std::uint64_t>>("limit")),
      sync_command(
          "kinds",
          [](double x, Bytes data) -> Result<OJson> {
            // The payload is a JSON array of integers from 0 to 255, one per byte, so `n` is the
            // length of that array.
            return OJson{{"x", x}, {"n", data.size()}};
          },
          arg<double>("x"), arg<Bytes>("data")),
      sync_command(
          "take_point", [](Point p) -> Result<Point> { return p; }, arg<Point>("point")),
      sync_command(
          "count_points",
          [](std::vector<Point> p, std::string tag) -> Result<std::string> {
            return fmt::format("{}:{}", tag, p.size());
          },
          arg<std::vector<Point>>("points"), arg<std::string>("tag")),
      sync_command("measure",
                   []() -> Result<Measured> {
                     // Both the NaN and the infinity inside the list have to come out as null
                     // without the list losing an element.
                     return Measured{"a", std::nan(""), 7.0, std::nullopt, {1.5, INFINITY, 2.0}};
                   }),
      sync_command(
          "needs_state", [](Registered& r, std::int64_t n) -> Result<std::int64_t> { return ++r.calls + n; },
          state<Registered>(), arg<std::int64_t>("n")),
      sync_command("fails", []() -> Result<void> { return err("写入失败: disk full"); }),
      blocking_command(
          "blocking_echo", [](std::string s) -> Result<std::string> { return s; }, arg<std::string>("text")),
      async_command(
          "async_echo",
          [](std::string id) -> asio::awaitable<Result<std::string>> {
            // The wait makes the coroutine suspend, so the reply is sent after a resumption and
            // not straight from the first run. `id` is taken by value and so lives in the
            // coroutine's frame; a reference could dangle by the time it is returned.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            co_await t.async_wait(asio::use_awaitable);
            co_return id;
          },
          arg<std::string>("deviceId")),
  };
  return table;
}

// GoogleTest builds a new fixture for each test, so state registered in one test does not show up
// in the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // The declaration order matters: the app is built from the host and the dispatcher from the app,
  // and destruction runs the other way round.
  test::FakeHost host;
  App app{host};
  Dispatcher dispatcher{app, test_table()};
};

// One call and its answer. The members are plain pointers, so generated texts have to outlive the
// table; the long ones are static strings.
struct Case {
  const char* name;
  const char* args;
  bool ok;
  const char* expected;  // result JSON text, or the rejection text
};

// Names match byte for byte, so a capital or a trailing space makes a command unknown. Of a
// repeated argument key the last value wins, giving "2:y", while a repeated field inside a record
// is refused, even within a list. Arguments are checked in declared order and the first fault is
// the one reported: with expId 1.5 and name 7 only expId is named. Valid JSON that is no object,
// such as null or an array, counts as having no keys.
TEST_F(DispatcherTest, AnswersEveryCallExactlyAsExpected) {
  // A rejection names a long string by its first 200 bytes and its size, never carries it whole.
  static const std::string long_id = fmt::format(R"({{"expId":"{}","name":"x"}})", std::string(3'000'000, '7'));
  static const std::string long_id_error = fmt::format(
      "invalid args `expId` for command `rename_thing`: invalid type: string \"{}\"… (3000000 bytes), expected i64",
      std::string(200, '7'));
  // Doubled braces are literal ones to fmt. A run of 400 nines is close to 1e400, above the
  // largest double of about 1.8e308, and so spoils the whole payload, although no argument reads
  // `pad`. The 300 nines below stay near 1e300 and are ignored.
  static const std::string digits_400 = fmt::format(R"({{"expId":2,"name":"x","pad":{}}})", std::string(400, '9'));
  static const std::string digits_300 = fmt::format(R"({{"expId":2,"name":"x","pad":{}}})", std::string(300, '9'));
  // Integers widen to double, so `x` may be 5 and is answered as 5.0, but 5.0 is never narrowed to
  // an i64. An integer outside its target's range is an invalid value, while a wrong JSON kind is
  // an invalid type. The limits are tried from both sides: -9223372036854775808 passes as i64 and
  // 9223372036854775808 does not, and a byte accepts 255 but not 256. A -0 is accepted as zero,
  // even for an unsigned target.
  const Case cases[] = {
      {"rename_thing", long_id.c_str(), false, long_id_error.c_str()},
      {"no_such_command", "{}", false, "Command no_such_command not found"},
      {"Rename_thing", "{}", false, "Command Rename_thing not found"},
      {"rename_thing ", "{}", false, "Command rename_thing  not found"},
      {"rename_thing", R"({"expId":5,"name":"x"})", true, R"("5:x")"},
      {"rename_thing", " {\n\t\"name\" : \"x\" , \"expId\" : 5 } ", true, R"("5:x")"},
      {"rename_thing", R"({"other":{"a":[1,{"b":null,"b":"\u00e9"}],"c":-1.5e3},"expId":1,"name":"x"})", true,
       R"("1:x")"},
      {"rename_thing", R"({"expId":1,"name":"x","expId":2,"name":"y"})", true, R"("2:y")"},
      // member names with an escape or beyond ASCII are read in full before the next one
      {"rename_thing", R"({"a\"b\\":1,"expId":3,"é\u00e9":[],"name":"x"})", true, R"("3:x")"},
      {"rename_thing", R"({"name":"x","expId)", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      {"rename_thing", R"({"expId":1,"name":"x"} x)", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      {"rename_thing", R"({"expId":1,"name":"x",})", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      // a number beyond a double's range is no JSON to the full parser, read or ignored alike
      {"rename_thing", R"({"expId":2,"name":"x","pad":1e999})", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      {"rename_thing", R"({"pad":[{"a":-1e400}],"expId":2,"name":"x"})", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      {"rename_thing", digits_400.c_str(), false, "invalid args for command `rename_thing`: the payload is not JSON"},
      {"rename_thing", R"({"expId":2,"name":"x","pad":1e999,"pad":1})", false,
       "invalid args for command `rename_thing`: the payload is not JSON"},
      // within range, however many digits, or too small to tell from zero: ignored
      {"rename_thing", digits_300.c_str(), true, R"("2:x")"},
      {"rename_thing", R"({"expId":2,"name":"x","pad":[1e308,-1.7976931348623157e308,1e-999,-0.0]})", true, R"("2:x")"},
      {"rename_thing", "null", false,
       "invalid args `expId` for command `rename_thing`: command rename_thing missing required key expId"},
      {"rename_thing", "[5,\"x\"]", false,
       "invalid args `expId` for command `rename_thing`: command rename_thing missing required key expId"},
      {"rename_thing", "\"x\"", false,
       "invalid args `expId` for command `rename_thing`: command rename_thing missing required key expId"},
      {"rename_thing", R"({"expId":null,"name":"x"})", false,
       "invalid args `expId` for command `rename_thing`: invalid type: null, expected i64"},
      {"rename_thing", R"({"expId":5.0,"name":"x"})", false,
       "invalid args `expId` for command `rename_thing`: invalid type: floating point `5.0`, expected i64"},
      {"rename_thing", R"({"expId":"5","name":"x"})", false,
       "invalid args `expId` for command `rename_thing`: invalid type: string \"5\", expected i64"},
      {"rename_thing", R"({"expId":9223372036854775808,"name":"x"})", false,
       "invalid args `expId` for command `rename_thing`: invalid value: integer `9223372036854775808`, expected i64"},
      {"rename_thing", R"({"expId":-9223372036854775808,"name":"x"})", true, R"("-9223372036854775808:x")"},
      {"rename_thing", R"({"expId":1.5,"name":7})", false,
       "invalid args `expId` for command `rename_thing`: invalid type: floating point `1.5`, expected i64"},
      {"rename_thing", R"({"expId":1,"name":7,"extra":true})", false,
       "invalid args `name` for command `rename_thing`: invalid type: integer `7`, expected a string"},
      {"optional_things", "null", true, R"({"last":null,"limit":null})"},
      {"optional_things", R"({"lastSessionOnly":null,"limit":null})", true, R"({"last":null,"limit":null})"},
      {"optional_things", R"({"lastSessionOnly":"true"})", false,
       "invalid args `lastSessionOnly` for command `optional_things`: invalid type: string \"true\", expected a "
       "boolean"},
      {"optional_things", R"({"limit":-1})", false,
       "invalid args `limit` for command `optional_things`: invalid value: integer `-1`, expected u64"},
      {"optional_things", R"({"limit":18446744073709551615})", true, R"({"last":null,"limit":18446744073709551615})"},
      {"optional_things", R"({"limit":-0})", true, R"({"last":null,"limit":0})"},
      {"kinds", R"({"x":-0,"data":[-0]})", true, R"({"x":0.0,"n":1})"},
      {"kinds", R"({"x":5,"data":[0,255]})", true, R"({"x":5.0,"n":2})"},
      {"kinds", R"({"x":5,"data":[0,256]})", false,
       "invalid args `data` for command `kinds`: invalid value: integer `256`, expected u8"},
      {"kinds", R"({"x":5,"data":[-1]})", false,
       "invalid args `data` for command `kinds`: invalid value: integer `-1`, expected u8"},
      {"take_point", R"({"point":{"sensorId":"s","volumeMl":2,"extra":1}})", true,
       R"({"sensorId":"s","volumeMl":2.0,"temperatureC":null})"},
      {"take_point", R"({"point":["s",2.5,21]})", true, R"({"sensorId":"s","volumeMl":2.5,"temperatureC":21.0})"},
      {"take_point", R"({"point":["s",2.5]})", false,
       "invalid args `point` for command `take_point`: invalid length 2, expected struct Point with 3 elements"},
      {"take_point", R"({"point":{"volumeMl":2}})", false,
       "invalid args `point` for command `take_point`: missing field `sensorId`"},
      {"take_point", R"({"point":{"sensorId":1,"volumeMl":2}})", false,
       "invalid args `point` for command `take_point`: invalid type: integer `1`, expected a string"},
      {"take_point", R"({"point":{"sensorId":"a","volumeMl":2,"sensorId":"b"}})", false,
       "invalid args `point` for command `take_point`: duplicate field `sensorId`"},
      {"count_points",
       R"({"points":[{"sensorId":"a","volumeMl":1},{"sensorId":"b","volumeMl":1,"volumeMl":2}],"tag":"t"})", false,
       "invalid args `points` for command `count_points`: duplicate field `volumeMl`"},
      {"count_points",
       R"({"points":[{"sensorId":"a","volumeMl":1},{"sensorId":"a","volumeMl":1}],"tag":"t","tag":"u"})", true,
       R"("u:2")"},
      {"take_point", R"({"point":"s"})", false,
       "invalid args `point` for command `take_point`: invalid type: string \"s\", expected struct Point"},
      {"measure", "{}", true, R"({"label":"a","mean":null,"whole":7.0,"count":null,"values":[1.5,null,2.0]})"},
      {"fails", "{}", false, "写入失败: disk full"},
      {"needs_state", R"({"n":1})", false,
       "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using this "
       "command"},
      {"blocking_echo", R"({"text":"t"})", true, R"("t")"},
      {"async_echo", R"({"deviceId":"AA"})", true, R"("AA")"},
      {"async_echo", "{}", false,
       "invalid args `deviceId` for command `async_echo`: command async_echo missing required key deviceId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto out = test::call(dispatcher, c.name, c.args);
    // Both a lost reply and a second one are failures, whether the command succeeds or is refused.
    ASSERT_EQ(out.replies, 1);
    EXPECT_EQ(out.ok, c.ok);
    // A result is compared as raw JSON text, so key order and the form of numbers count: 5 would
    // not pass for 5.0.
    if (c.ok) EXPECT_EQ(out.json, c.expected);
    else
      EXPECT_EQ(out.error(), c.expected);
  }
}

// The constructor checks the table, so a bad one throws before any call can be made.
TEST(DispatcherTable, RefusesARepeatedOrOverlongName) {
  test::FakeHost host;
  App app{host};
  auto ok = []() -> Result<void> { return {}; };
  // The two equal names are kept apart by another one, so comparing neighbours alone would miss
  // the repeat.
  const std::vector<CommandDef> twice = {sync_command("same", ok), sync_command("other", ok), sync_command("same", ok)};
  EXPECT_THROW(Dispatcher(app, twice), std::logic_error);
  // One character above the limit has to throw, and a name of exactly kMaxName has to pass, which
  // pins the boundary. The strings are static and so outlive the definitions made from them.
  static const std::string long_name(Dispatcher::kMaxName + 1, 'x');
  const std::vector<CommandDef> too_long = {sync_command(long_name, ok)};
  EXPECT_THROW(Dispatcher(app, too_long), std::logic_error);
  static const std::string longest(Dispatcher::kMaxName, 'x');
  const std::vector<CommandDef> fits = {sync_command(longest, ok)};
  Dispatcher dispatcher(app, fits);
  // The longest name has to be found by a call as well, not just accepted into the table.
  EXPECT_TRUE(test::call(dispatcher, longest, "{}").ok);
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForJsonArguments) {
  std::promise<std::pair<bool, std::string>> p;
  // The flag marks the payload as bytes. The first JSON argument in declared order, expId, is the
  // one the rejection names. The reply goes through a promise because it may come from another
  // thread.
  CommandCall call{"rename_thing", Payload{Json(), true}, [&](bool ok, std::string json) { p.set_value({ok, json}); }};
  ASSERT_TRUE(dispatcher.invoke_handler(std::move(call)));
  // Waits for the reply, which also keeps `p` alive for the callback that refers to it.
  auto [ok, json] = p.get_future().get();
  EXPECT_FALSE(ok);
  // A rejection is delivered as a JSON string, so it is parsed to remove quotes and escapes before
  // the comparison.
  EXPECT_EQ(Json::parse(json).get<std::string>(),
            "invalid args `expId` for command `rename_thing`: command rename_thing expected a value for key expId but "
            "the IPC call used a bytes payload");
}

// For a name that is not in the table, invoke_handler returns false and leaves the reply callback
// alone. The caller still owes the answer and can try another handler without the risk of replying
// twice.
TEST_F(DispatcherTest, UnknownNameIsLeftToTheCaller) {
  bool replied = false;
  CommandCall call{"get_runtime_logz", Payload{}, [&](bool, std::string) { replied = true; }};
  EXPECT_FALSE(dispatcher.invoke_handler(std::move(call)));
  EXPECT_FALSE(replied);
}

// State is looked up at each call and not when the dispatcher is built, so registering it after
// construction is enough.
TEST_F(DispatcherTest, StateRegisteredLaterIsFoundOnTheNextCall) {
  EXPECT_FALSE(test::call(dispatcher, "needs_state", R"({"n":1})").ok);
  ASSERT_TRUE(app.states.manage(std::make_shared<Registered>()).ok());
  // The refused call never reached the body, so the counter goes from 0 to 1 here and the answer
  // is 1 + 10 = 11.
  auto out = test::call(dispatcher, "needs_state", R"({"n":10})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.json, "11");
  // There is room for one state per type, and a second of the same type is refused. The message
  // spells out the full type name, so renaming Registered or moving it to another namespace
  // changes the expected text.
  auto again = app.states.manage(std::make_shared<Registered>());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            "state for type 'quillmoor::commands::(anonymous namespace)::Registered' is already being managed");
}

// Even a fault found while decoding the arguments is not reported from inside invoke_handler when
// the command is async: the call is accepted first and rejected later from the runtime.
TEST_F(DispatcherTest, AsyncRejectionArrivesAfterTheCallWasAccepted) {
  std::promise<std::string> p;
  // Atomic, because the reply callback reads and writes these flags on a runtime thread.
  std::atomic<bool> returned{false};
  std::atomic<bool> replied_before_return{false};
  CommandCall call{"async_echo", Payload{Json::object()}, [&](bool, std::string json) {
                     replied_before_return = !returned.load();
                     p.set_value(json);
                   }};
  // Hold the runtime's workers busy so the task cannot run before invoke_handler returns.
  std::promise<void> gate;
  // A shared future can be copied into each blocking task, and a single set_value releases them
  // all.
  auto gate_f = gate.get_future().share();
  // Eight waiting tasks occupy up to eight worker threads. A runtime with more of them needs a
  // higher count here, or a free worker could reply early.
  for (int i = 0; i < 8; ++i) asio::post(Runtime::shared().io(), [gate_f] { gate_f.wait(); });
  EXPECT_TRUE(dispatcher.invoke_handler(std::move(call)));
  // Has to come before the gate opens. In the other order a released worker could reply while the
  // flag is still false, and the test would fail without cause.
  returned = true;
  gate.set_value();
  // Returns after the callback has stored its flag, so the check below sees the final value.
  auto json = p.get_future().get();
  EXPECT_FALSE(replied_before_return);
  EXPECT_NE(Json::parse(json).get<std::string>().find("missing required key deviceId"), std::string::npos);
}

// Fifty calls are sent without waiting for replies. The bodies record how many run at once and in
// which order, so both an overlap and a reordering would show.
TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0}, max_running{0};
  static std::vector<CommandDef> table;
  table = {sync_command(
      "ordered",
      [&](std::int64_t n) -> Result<void> {
        // Counts the bodies in progress, this one included, so any overlap gives 2 or more.
        int now = ++running;
        max_running = std::max(max_running.load(), now);
        // Stretches each body, so that two of them would be likely to overlap if calls were not
        // run one at a time.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
          // Keeps the vector intact if the bodies do overlap, so that such a fault shows as a
          // failed check and not as a data race.
          std::lock_guard l(m);
          order.push_back(static_cast<int>(n));
        }
        --running;
        return {};
      },
      arg<std::int64_t>("n"))};
  Dispatcher d(app, table);
  std::atomic<int> done{0};
  // One thread sends all the calls, so the loop index is the arrival order that the bodies have to
  // reproduce.
  for (int i = 0; i < 50; ++i) d.invoke("ordered", fmt::format(R"({{"n":{}}})", i), [&](bool, std::string) { ++done; });
  while (done < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // All 50 replies have arrived by now, so no body is still writing and `order` can be read
  // without the lock.
  EXPECT_EQ(max_running.load(), 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace quillmoor::commands
