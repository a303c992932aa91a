// One large value card per attached sensor: name, transport, battery and value in its line
// colour; the selected card opens a floating menu with curve and device settings.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { lineWidthPx, sensorSlotColours } from './attachedSensor';
import type { DeviceSettingDescriptor, DeviceSettingsView } from './sensorDrivers';
import { DisabledReason } from './DisabledReason';
import {
  MENU_WIDTH,
  batteryDisplay,
  cardControlReasons,
  cardTitle,
  cardValueText,
  fitScale,
  isDevicePage,
  menuColours,
  menuPlacement,
  toggleCurvePage,
  toggleDevicePage,
  valueTooltip,
  type MenuPage,
} from './sensorCardModel';

export interface SensorCardProps {
  sensorIndex: number;
  value: number;
  ph: number;
  valueLabel: string;
  unit?: string;
  batteryPct: number;
  charging?: boolean;
  sensorName: string;
  sensorDisplayName: string;
  compact?: boolean;
  lineColor: string;
  lineWidthLevel: number;
  displayDecimals: number;
  disabledLineColors?: string[];
  chartVisible?: boolean;
  selected?: boolean;
  settingsEnabled?: boolean;
  sensorDeviceSettings?: DeviceSettingDescriptor[];
  deviceSettings: DeviceSettingsView;
  disconnectEnabled?: boolean;
  disconnectPending?: boolean;
  connectionTransport?: 'usb' | 'ble' | null;
  // A pulled module keeps its last value on the card, dimmed, beside "已断开".
  connected: boolean;
  onSelect?(): void;
  onRename?(): void;
  onDeviceSettingChange?(setting: string, value: unknown): void;
  onSensorSettingAction?(actionId: string): void;
  onDisconnectAndBlock?(): void;
  onChartVisibleChange?(visible: boolean): void;
  onLineColorChange?(colour: string): void;
  onLineWidthLevelChange?(level: number): void;
  onDisplayDecimalsChange?(decimals: number): void;
}

const activate = (fn: () => void) => ({
  onClick: (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  },
  onKeyDown: (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      fn();
    }
  },
});

const UsbIcon = () => (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="#3B82F6" strokeWidth="2" aria-hidden>
    <path d="M12 2v14M8 6l4-4 4 4M7 12v3a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2v-4" />
    <circle cx="12" cy="19" r="2" />
  </svg>
);
const BleIcon = () => (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="#3B82F6" strokeWidth="2" aria-hidden>
    <path d="M7 7l10 10-5 5V2l5 5L7 17" />
  </svg>
);
const GearIcon = ({ color }: { color: string }) => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke={color} strokeWidth="2" aria-hidden>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.6 1.6 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.6 1.6 0 0 0-2.7 1.1V21a2 2 0 1 1-4 0v-.1A1.6 1.6 0 0 0 7.6 19.4l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1A1.6 1.6 0 0 0 3.7 14H3a2 2 0 1 1 0-4h.1A1.6 1.6 0 0 0 4.6 7.4l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1A1.6 1.6 0 0 0 10 3.7V3a2 2 0 1 1 4 0v.1a1.6 1.6 0 0 0 2.7 1.1l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.6 1.6 0 0 0 1.1 2.7H21a2 2 0 1 1 0 4h-.1a1.6 1.6 0 0 0-1.5 1.3z" />
  </svg>
);
const CurveIcon = ({ color }: { color: string }) => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke={color} strokeWidth="2" aria-hidden>
    <path d="M3 17c3-8 6-8 9 0s6 8 9 0" />
  </svg>
);

export function SensorCard(props: SensorCardProps) {
  const [page, setPage] = useState<MenuPage>(null);
  const [placement, setPlacement] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  const [menuBg, setMenuBg] = useState<string | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const deviceButtonRef = useRef<HTMLButtonElement>(null);
  const curveButtonRef = useRef<HTMLButtonElement>(null);
  const valueBoxRef = useRef<HTMLDivElement>(null);
  const valueTextRef = useRef<HTMLSpanElement>(null);
  const [scale, setScale] = useState(1);

  const settingsEnabled = !!props.settingsEnabled;
  const deviceSettings = props.sensorDeviceSettings ?? [];
  const deviceEnabled = (settingsEnabled && deviceSettings.length > 0) || !!props.disconnectEnabled || !!props.disconnectPending;
  const title = cardTitle(props.sensorDisplayName, props.sensorName, props.sensorIndex);
  const battery = batteryDisplay(props.batteryPct, !!props.charging);
  const valueText = cardValueText(props.value, props.ph, props.displayDecimals);
  const open = settingsEnabled && page !== null;
  const why = cardControlReasons({
    connected: props.connected,
    settingsEnabled,
    hasDeviceSettings: deviceSettings.length > 0,
    disconnectEnabled: !!props.disconnectEnabled,
    disconnectPending: !!props.disconnectPending,
  });

  // close when deselected, or the device control goes away under a device page
  useEffect(() => {
    if (!settingsEnabled) setPage(null);
    else if (isDevicePage(page) && !deviceEnabled) setPage(null);
  }, [settingsEnabled, deviceEnabled, page]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: globalThis.MouseEvent) => {
      const t = e.target as Node;
      if (cardRef.current?.contains(t) || menuRef.current?.contains(t)) return;
      setPage(null);
    };
    const onKey = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && setPage(null);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    let frame = 0;
    const place = () => {
      const anchor = (isDevicePage(page) ? deviceButtonRef : curveButtonRef).current;
      const menu = menuRef.current;
      if (!anchor || !menu) return;
      const r = anchor.getBoundingClientRect();
      const p = menuPlacement(r, menu.scrollHeight, { width: window.innerWidth, height: window.innerHeight });
      setPlacement({ left: p.left, top: p.top, maxHeight: p.maxHeight });
      if (cardRef.current) setMenuBg(getComputedStyle(cardRef.current).backgroundColor || null);
    };
    place();
    const later = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(place);
    };
    window.addEventListener('resize', later);
    window.addEventListener('scroll', later, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', later);
      window.removeEventListener('scroll', later, true);
    };
  }, [open, page]);

  // the value shrinks to fit its box
  useLayoutEffect(() => {
    const box = valueBoxRef.current;
    const text = valueTextRef.current;
    if (!box || !text) return;
    const measure = () => setScale(fitScale({ width: box.clientWidth, height: box.clientHeight }, { width: text.offsetWidth, height: text.offsetHeight }));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    observer.observe(text);
    if (cardRef.current) observer.observe(cardRef.current);
    return () => observer.disconnect();
    // A new reading of the same length keeps its fit; the observer catches any size change.
  }, [valueText.length]);

  const colours = menuColours(placement ? menuBg : null);
  const view = props.deviceSettings;
  const applySetting = (d: DeviceSettingDescriptor, value: unknown) => {
    if (d.kind === 'action') return;
    if (view.pendingKey === d.setting) return;
    props.onDeviceSettingChange?.(d.setting, value);
    setPage('device');
  };

  const row: CSSProperties = {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    width: '100%',
    padding: '9px 12px',
    borderRadius: 12,
    border: `1px solid ${colours.rowBorder}`,
    background: colours.rowBackground,
    color: colours.text,
    fontSize: 13,
    marginBottom: 6,
    textAlign: 'left',
  };
  const header = (label: string, back: MenuPage) => (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8, color: colours.text, fontSize: 13, fontWeight: 600 }}>
      <span>{label}</span>
      <button type="button" style={{ color: colours.icon, fontSize: 12 }} onClick={() => setPage(back)}>
        返回
      </button>
    </div>
  );

  const renderDevicePage = () => (
    <div role="region" aria-label="传感器设置">
      {deviceSettings.map((d) => {
        if (d.kind === 'switch') {
          const on = d.getValue(view);
          return (
            <button key={d.id} type="button" style={row} onClick={() => applySetting(d, d.getNextValue(view))}>
              <span>{d.label}</span>
              <span style={{ width: 34, height: 20, borderRadius: 10, background: on ? '#22C55E' : 'rgba(113,113,122,0.45)', position: 'relative', display: 'inline-block' }}>
                <span style={{ position: 'absolute', top: 2, left: on ? 16 : 2, width: 16, height: 16, borderRadius: 8, background: '#fff' }} />
              </span>
            </button>
          );
        }
        if (d.kind === 'action')
          return (
            <button
              key={d.id}
              type="button"
              style={row}
              onClick={() => {
                setPage(null);
                props.onSensorSettingAction?.(d.actionId);
              }}
            >
              <span>{d.label}</span>
              <span style={{ color: colours.muted }}>{d.trailingText}</span>
            </button>
          );
        return (
          <button key={d.id} type="button" style={row} onClick={() => setPage(`deviceSelect:${d.id}`)}>
            <span>{d.label}</span>
            <span style={{ color: colours.muted }}>{d.getSummary(view)}</span>
          </button>
        );
      })}
      {deviceSettings.length > 0 && <div style={{ height: 1, background: colours.rowBorder, margin: '6px 0 10px' }} />}
      <DisabledReason reason={why.disconnect} className="w-full">
        <button
          type="button"
          disabled={!props.disconnectEnabled || props.disconnectPending}
          onClick={() => {
            setPage(null);
            props.onDisconnectAndBlock?.();
          }}
          style={{
            ...row,
            justifyContent: 'center',
            border: '1px solid rgba(239,68,68,0.42)',
            background: 'rgba(239,68,68,0.10)',
            color: '#EF4444',
            opacity: !props.disconnectEnabled || props.disconnectPending ? 0.55 : 1,
          }}
        >
          {props.disconnectPending ? '正在断开...' : '断开连接'}
        </button>
      </DisabledReason>
    </div>
  );

  const renderSelectPage = (id: string) => {
    const d = deviceSettings.find((x) => x.id === id);
    if (!d || d.kind !== 'select') return null;
    return (
      <div>
        {header(d.label, 'device')}
        {d.options.map((o) => (
          <button key={o.value} type="button" style={row} onClick={() => applySetting(d, o.value)}>
            <span>{o.label}</span>
            <span style={{ color: colours.muted }}>{d.getOptionHint(o, view)}</span>
          </button>
        ))}
      </div>
    );
  };

  const visible = props.chartVisible ?? true;
  const renderCurvePage = () => {
    if (page === 'width')
      return (
        <div>
          {header('选择曲线粗细', 'root')}
          {[1, 2, 4, 8].map((level) => (
            <button
              key={level}
              type="button"
              style={row}
              onClick={() => {
                props.onLineWidthLevelChange?.(level);
                setPage(null);
              }}
            >
              <span>{level} 倍</span>
              <span style={{ width: 96, height: lineWidthPx(level), background: props.lineColor, borderRadius: 6 }} />
            </button>
          ))}
        </div>
      );
    if (page === 'color') {
      const disabled = new Set((props.disabledLineColors ?? []).map((c) => c.trim().toLowerCase()));
      return (
        <div>
          {header('选择曲线颜色', 'root')}
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 8 }}>
            {sensorSlotColours.map((c) => {
              const used = disabled.has(c.color);
              return (
                <DisabledReason key={c.color} reason={used ? `${c.label}色已被其他传感器使用` : null} className="justify-center">
                  <button
                    type="button"
                    title={c.label}
                    disabled={used}
                    onClick={() => {
                      props.onLineColorChange?.(c.color);
                      setPage(null);
                    }}
                    style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4, opacity: used ? 0.35 : 1, color: colours.muted, fontSize: 12 }}
                  >
                    <span style={{ width: 28, height: 28, borderRadius: 14, background: c.color }} />
                    {used ? '已用' : c.label}
                  </button>
                </DisabledReason>
              );
            })}
          </div>
        </div>
      );
    }
    if (page === 'decimals')
      return (
        <div>
          {header('选择显示小数位', 'root')}
          {[1, 2, 3].map((n) => (
            <button
              key={n}
              type="button"
              style={row}
              onClick={() => {
                props.onDisplayDecimalsChange?.(n);
                setPage(null);
              }}
            >
              <span>{n} 位小数</span>
              <span style={{ color: colours.muted }}>{cardValueText(props.value, props.ph, n)}</span>
            </button>
          ))}
        </div>
      );
    return (
      <div role="region" aria-label="曲线显示设置">
        <button type="button" style={row} onClick={() => props.onChartVisibleChange?.(!visible)}>
          <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ width: 8, height: 8, borderRadius: 4, background: props.lineColor }} />
            曲线显示
          </span>
          <span
            style={{ width: 34, height: 20, borderRadius: 10, background: visible ? props.lineColor : 'rgba(113,113,122,0.45)', position: 'relative', display: 'inline-block' }}
          >
            <span style={{ position: 'absolute', top: 2, left: visible ? 16 : 2, width: 16, height: 16, borderRadius: 8, background: '#fff' }} />
          </span>
        </button>
        <button type="button" style={row} onClick={() => setPage('width')}>
          <span>粗细</span>
          <span style={{ color: colours.muted }}>{props.lineWidthLevel} 倍</span>
        </button>
        <button type="button" style={row} onClick={() => setPage('color')}>
          <span>颜色</span>
          <span style={{ width: 16, height: 16, borderRadius: 8, background: props.lineColor }} />
        </button>
        <button type="button" style={row} onClick={() => setPage('decimals')}>
          <span>小数位</span>
          <span style={{ color: colours.muted }}>{props.displayDecimals} 位</span>
        </button>
      </div>
    );
  };

  const compact = !!props.compact;
  const iconColour = 'var(--control-icon, #6B7280)';
  return (
    <div
      ref={cardRef}
      data-sensor-card={props.sensorIndex}
      className="h-full"
      style={{
        minWidth: 0,
        overflow: 'hidden',
        borderRadius: 24,
        minHeight: compact ? undefined : 178,
        background: 'var(--table-bg, #FCFCFD)',
        border: `1px solid ${props.selected ? 'rgba(161,161,170,0.86)' : 'var(--border-color, #D8DDE3)'}`,
        boxShadow: props.selected ? 'var(--sensor-card-selected-shadow)' : 'var(--sensor-card-shadow)',
      }}
    >
      <div
        role="button"
        tabIndex={0}
        onClick={props.onSelect}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && props.onSelect?.()}
        className="flex h-full w-full flex-col text-left"
        style={{ borderRadius: 20, padding: compact ? '12px 16px' : '16px 20px', cursor: 'pointer', boxShadow: props.selected ? 'var(--sensor-card-selected-frame)' : undefined }}
      >
        <div className="flex items-center gap-2" style={{ minHeight: 28 }}>
          <span title={title} className="truncate font-semibold" style={{ fontSize: compact ? 15 : 17, color: 'var(--text-primary, #111827)', maxWidth: '45%' }}>
            {title}
          </span>
          {props.onRename && (
            <span role="button" tabIndex={0} aria-label={`重命名${title}`} title="重命名传感器" style={{ color: iconColour, fontSize: 13 }} {...activate(props.onRename)}>
              ✎
            </span>
          )}
          {!props.connected && (
            <span
              data-sensor-disconnected
              className="whitespace-nowrap rounded-full px-2 font-semibold"
              style={{ fontSize: 12, color: '#EF4444', background: 'rgba(239,68,68,0.10)' }}
            >
              已断开
            </span>
          )}
          {props.connected && props.connectionTransport && (
            <span aria-label={props.connectionTransport === 'usb' ? 'USB已连接' : '蓝牙已连接'} title={props.connectionTransport === 'usb' ? 'USB已连接' : '蓝牙已连接'}>
              {props.connectionTransport === 'usb' ? <UsbIcon /> : <BleIcon />}
            </span>
          )}
          <span className="ml-auto whitespace-nowrap" style={{ fontSize: 13, color: battery.color ?? 'var(--text-muted, #667085)' }}>
            {battery.text}
          </span>
          <DisabledReason reason={why.device}>
            <button
              ref={deviceButtonRef}
              type="button"
              aria-label="传感器设置"
              title="传感器设置"
              disabled={!deviceEnabled}
              style={{ opacity: deviceEnabled ? 1 : 0.35, padding: 4 }}
              {...activate(() => deviceEnabled && setPage(toggleDevicePage(page)))}
            >
              <GearIcon color={iconColour} />
            </button>
          </DisabledReason>
          <DisabledReason reason={why.curve}>
            <button
              ref={curveButtonRef}
              type="button"
              aria-label="设置曲线样式"
              title="曲线设置"
              disabled={!settingsEnabled}
              style={{ opacity: settingsEnabled ? 1 : 0.35, padding: 4 }}
              {...activate(() => settingsEnabled && setPage(toggleCurvePage(page)))}
            >
              <CurveIcon color={iconColour} />
            </button>
          </DisabledReason>
        </div>
        {/* A new reading lays out and paints this box alone: its size is the card's, never the text's. */}
        <div
          ref={valueBoxRef}
          className="flex min-h-0 flex-1 items-center justify-center overflow-hidden"
          style={{ contain: 'strict' }}
          title={valueTooltip(props.valueLabel, props.unit)}
        >
          <span
            ref={valueTextRef}
            data-sensor-value
            style={{
              color: props.lineColor,
              fontVariantNumeric: 'tabular-nums',
              fontWeight: 600,
              lineHeight: 1,
              whiteSpace: 'nowrap',
              fontSize: compact ? 'clamp(6rem, 7vw, 9.2rem)' : 'clamp(6.8rem, 8vw, 11rem)',
              transform: `scale(${scale})`,
              opacity: props.connected ? 1 : 0.35,
              transformOrigin: 'center',
            }}
          >
            {valueText}
          </span>
        </div>
      </div>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            className="z-card-menu"
            style={{
              position: 'fixed',
              width: MENU_WIDTH,
              left: placement?.left ?? 0,
              top: placement?.top ?? 0,
              maxHeight: placement?.maxHeight,
              overflowY: 'auto',
              visibility: placement ? 'visible' : 'hidden',
              pointerEvents: placement ? 'auto' : 'none',
              background: colours.background,
              border: `1px solid ${colours.rowBorder}`,
              borderRadius: 16,
              padding: 10,
              boxShadow: '0 18px 48px rgba(0,0,0,0.22)',
            }}
          >
            {page === 'device' ? renderDevicePage() : typeof page === 'string' && page.startsWith('deviceSelect:') ? renderSelectPage(page.slice(13)) : renderCurvePage()}
          </div>,
          document.body,
        )}
    </div>
  );
}
