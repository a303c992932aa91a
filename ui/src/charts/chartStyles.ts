// Style rules the chart adds to the plotting library's own elements, scoped to one chart root.
import type { ThemeMode } from './types';

export function chartStyleRules(scope: string, theme: ThemeMode): string {
  const dark = theme === 'dark';
  const s = `.${scope}`;
  return `
${s} .uplot, ${s} .u-wrap, ${s} .u-under, ${s} .u-over { background: transparent; }
${s} .uplot, ${s} .u-wrap, ${s} .u-under, ${s} .u-over, ${s} .u-axis, ${s} .u-label { cursor: inherit !important; }
${s} .u-axis { opacity: 0.96; }
${s} .u-label { color: ${dark ? 'rgba(244, 244, 245, 0.96)' : 'rgba(47, 42, 37, 0.92)'}; letter-spacing: 0.01em; }
${s} .u-grid { opacity: 0.56; }
${s} .u-cursor-x { border-right: 1px dotted ${dark ? '#f4f4f5' : '#111827'} !important; }
${s} .u-cursor-y { border-bottom: 1px dotted ${dark ? '#f4f4f5' : '#111827'} !important; }
${s} .u-cursor-pt { display: none !important; }
${s} .u-select { background: rgba(59, 130, 246, 0.15); border: 1px solid rgba(59, 130, 246, 0.5); box-sizing: border-box; }
`;
}
