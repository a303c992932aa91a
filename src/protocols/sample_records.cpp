/*
 * Turns decoded samples and previews into the records handed to the interface. For BLE batches,
 * batch_samples_to_readings fills typed readings that serialize_sensor_reading later writes out;
 * for USB, batch_frame_to_usb_payload parses the raw frame and calls usb_sensor_reading for each
 * sample. Previews of both links go through sensor_preview_record. The builders write the common
 * fields first and then switch on kind_of, so the values specific to a kind can replace common
 * ones.
 */
#include "protocols/sample_records.hpp"

#include <utility>

namespace quillmoor::protocols {
namespace {

enum class Kind { ph, pressure, force, temperature, other };

// Matches the exact lower-case texts of the channel specs; "custom" and unknown texts become
// other, which adds no extra field.
Kind kind_of(std::string_view sensor_kind) {
  if (sensor_kind == "ph") return Kind::ph;
  if (sensor_kind == "pressure") return Kind::pressure;
  if (sensor_kind == "force") return Kind::force;
  if (sensor_kind == "temperature") return Kind::temperature;
  return Kind::other;
}

}  // namespace

// Gives one reading per sample in the same order, and an empty vector for empty input. The kind is
// looked up once because the spec holds for the whole batch.
std::vector<SensorReading> batch_samples_to_readings(std::vector<SensorSample> samples, const SensorChannelSpec& spec) {
  const Kind kind = kind_of(spec.sensor_kind);
  std::vector<SensorReading> out;
  out.reserve(samples.size());
  for (const SensorSample& s : samples) {
    SensorReading r;
    r.sensorKind = spec.sensor_kind;
    r.channelKey = spec.channel_key;
    r.value = s.value;
    r.unit = spec.unit;
    r.valid = s.valid;
    r.collecting = s.collecting;
    r.seq = s.seq;
    r.sampleTimeUs = s.sample_time_us;
    r.elapsedTime = s.elapsed;
    r.mV = s.mv;
    r.battery = s.battery_pct;
    r.batteryMv = s.battery_mv;
    r.temperature = s.temperature_c;
    r.temperatureC = s.temperature_c;
    r.status = s.status;
    // Must follow the copies above: a temperature sample of 36.5 with a board temperature of 25.0
    // ends up with 36.5 in both temperature fields.
    switch (kind) {
      case Kind::ph: r.ph = s.value; break;
      case Kind::pressure:
        r.pressure_kpa = s.value;
        r.pressure_valid = s.valid;
        break;
      case Kind::force: r.force_n = s.value; break;
      case Kind::temperature:
        // A temperature module's reading replaces its own board temperature.
        r.temperature = s.value;
        r.temperatureC = s.value;
        break;
      case Kind::other: break;
    }
    out.push_back(r);
  }
  return out;
}

// The order of these assignments is the order of the keys in the output, so a new field's position
// here matters.
OJson serialize_sensor_reading(const SensorReading& r) {
  OJson o = OJson::object();
  o["type"] = r.type;
  o["sensorKind"] = r.sensorKind;
  o["channelKey"] = r.channelKey;
  o["value"] = r.value;
  o["unit"] = r.unit;
  o["valid"] = r.valid;
  o["collecting"] = r.collecting;
  o["seq"] = r.seq;
  o["sampleTimeUs"] = r.sampleTimeUs;
  o["elapsedTime"] = r.elapsedTime;
  // These tests ask whether a value is present, not whether it is non-zero, so a battery of 0 is
  // still written.
  if (r.mV) o["mV"] = *r.mV;
  if (r.battery) o["battery"] = *r.battery;
  if (r.batteryMv) o["batteryMv"] = *r.batteryMv;
  if (r.temperature) o["temperature"] = *r.temperature;
  if (r.temperatureC) o["temperatureC"] = *r.temperatureC;
  if (r.status) o["status"] = *r.status;
  if (r.ph) o["ph"] = *r.ph;
  if (r.pressure_kpa) o["pressure_kpa"] = *r.pressure_kpa;
  if (r.pressure_valid) o["pressure_valid"] = *r.pressure_valid;
  if (r.force_n) o["force_n"] = *r.force_n;
  return o;
}

// Keys are sorted by the container, so the order of assignments matters only where a key is
// written twice.
Json usb_sensor_reading(const SensorSample& s, const SensorChannelSpec& spec) {
  Json o = Json::object();
  o["type"] = "sensor_data";
  o["sensorKind"] = spec.sensor_kind;
  o["channelKey"] = spec.channel_key;
  o["kind"] = spec.sensor_kind;
  o["value"] = s.value;
  o["unit"] = spec.unit;
  o["valid"] = s.valid;
  o["collecting"] = s.collecting;
  o["seq"] = s.seq;
  o["sampleTimeUs"] = s.sample_time_us;
  o["elapsedTime"] = s.elapsed;
  if (s.mv) o["mV"] = *s.mv;
  if (s.battery_mv) o["batteryMv"] = *s.battery_mv;
  if (s.battery_pct) o["battery"] = *s.battery_pct;
  // Absent for version 1 batches, which carry no board temperature; both keys are then left out
  // unless the switch below sets them.
  if (s.temperature_c) {
    o["temperature"] = *s.temperature_c;
    o["temperatureC"] = *s.temperature_c;
  }
  if (s.status) o["status"] = *s.status;
  switch (kind_of(spec.sensor_kind)) {
    case Kind::ph: o["ph"] = s.value; break;
    case Kind::force: o["force_n"] = s.value; break;
    case Kind::pressure:
      o["pressure_kpa"] = s.value;
      o["pressure_valid"] = s.valid;
      break;
    // Overwrites the board temperature written above under the two shared keys and adds
    // `temperature_c`, which other kinds do not get.
    case Kind::temperature:
      o["temperature_c"] = s.value;
      o["temperature"] = s.value;
      o["temperatureC"] = s.value;
      break;
    case Kind::other: break;
  }
  return o;
}

// All or nothing: any parse error returns its text alone, with no partial sample list.
Result<Json> batch_frame_to_usb_payload(const UsbPayloadIdentity& identity, std::span<const std::uint8_t> frame) {
  auto parsed = parse_sensor_batch_frame(frame);
  if (!parsed) return err(describe_frame_error(parsed.error()));
  const SensorBatchFrame& batch = parsed.value();
  Json samples = Json::array();
  // Reserves through the underlying array type so that the appends below do not reallocate.
  samples.get_ref<Json::array_t&>().reserve(batch.samples.size());
  for (const SensorSample& s : batch.samples) samples.push_back(usb_sensor_reading(s, batch.spec));
  Json payload = Json::object();
  payload["transport"] = "usb";
  payload["deviceId"] = identity.device_id;
  payload["mac"] = identity.mac;
  payload["name"] = identity.name;
  payload["portName"] = identity.port_name;
  payload["binaryProtocol"] = batch.binary_protocol;
  // Moves the finished array instead of copying every record; `samples` must not be used after
  // this.
  payload["samples"] = std::move(samples);
  return payload;
}

// Unlike a batch sample, the record has no sequence number or time, and its common fields are
// written without presence tests.
Json sensor_preview_record(const SensorPreviewFrame& p, PreviewLink link) {
  Json o = Json::object();
  o["type"] = "sensor_preview";
  o["binaryProtocol"] = p.binary_protocol;
  o["sensorKind"] = p.spec.sensor_kind;
  o["channelKey"] = p.spec.channel_key;
  o["kind"] = p.spec.sensor_kind;
  o["value"] = p.value;
  o["unit"] = p.spec.unit;
  o["valid"] = p.valid;
  o["collecting"] = p.collecting;
  o["mV"] = p.mv;
  o["batteryMv"] = p.battery_mv;
  o["battery"] = p.battery_pct;
  o["temperature"] = p.temperature_c;
  o["temperatureC"] = p.temperature_c;
  o["status"] = p.status;
  switch (kind_of(p.spec.sensor_kind)) {
    case Kind::ph:
      // `pH` and `ph` are two distinct keys because JSON keys are case-sensitive.
      o["pH"] = p.value;
      if (link == PreviewLink::ble) o["ph"] = p.value;
      break;
    case Kind::pressure:
      o["pressure_kpa"] = p.value;
      o["pressure_valid"] = p.valid;
      break;
    case Kind::force: o["force_n"] = p.value; break;
    // Replaces the board temperature set above, as in the batch records.
    case Kind::temperature:
      o["temperature_c"] = p.value;
      o["temperature"] = p.value;
      o["temperatureC"] = p.value;
      break;
    case Kind::other: break;
  }
  return o;
}

}  // namespace quillmoor::protocols
