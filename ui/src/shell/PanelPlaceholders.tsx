// The cells whose contents come with the sensor, chart, table and playback features: empty
// panels of the right size until then.
const panel = 'h-full rounded-panel border border-th-border bg-th-surface shadow-panel';

export function SensorPanelFrame() {
  return <section data-panel="sensors" className={panel} />;
}

export function ChartPanelFrame({ title }: { title: string }) {
  return (
    <section data-panel="charts" className={`${panel} flex flex-col`}>
      <h2 className="px-6 pt-5 text-[14px] font-semibold text-th-primary">{title}</h2>
    </section>
  );
}

export function RealtimeTableFrame() {
  return <section data-panel="table" className={panel} />;
}

export function PlaybackBarFrame() {
  return <section data-panel="playback" className="mt-4 h-16 shrink-0 rounded-panel border border-th-border bg-th-surface shadow-panel" />;
}
