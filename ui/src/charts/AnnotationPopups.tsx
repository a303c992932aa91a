// The two small note editors: adding a note at a sample, and editing or deleting one.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { ChartFloat, FLOAT_LAYER } from './ChartFloat';
import type { ThemeMode } from './types';

export interface AddPopup {
  x: number;
  y: number;
  caption: string;
}

export interface EditPopup {
  id: string;
  x: number;
  y: number;
  text: string;
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();

function useFocus() {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}

const frame = (dark: boolean) => (dark ? 'border-zinc-600 bg-zinc-900/95 text-zinc-100' : 'border-slate-300 bg-white text-slate-800');

export function AddAnnotationPopup({
  host,
  popup,
  theme,
  onConfirm,
  onCancel,
}: {
  host: RefObject<HTMLElement>;
  popup: AddPopup;
  theme: ThemeMode;
  onConfirm: (text: string) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState('');
  const input = useFocus();
  return (
    <ChartFloat
      host={host}
      left={popup.x}
      top={popup.y + 10}
      align="centre"
      layer={FLOAT_LAYER.notePopup}
      role="dialog"
      aria-label="添加注释"
      onMouseDown={stop}
      onWheel={stop}
      className={`rounded-lg border p-2 font-sans text-xs shadow-xl ${frame(theme === 'dark')}`}
      style={{ width: 260 }}
    >
      <div className="mb-1.5">{popup.caption}</div>
      <input
        ref={input}
        value={text}
        placeholder="输入实验现象..."
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onConfirm(text);
          if (e.key === 'Escape') onCancel();
        }}
        className="w-full rounded border border-current/30 bg-transparent px-2 py-1 outline-none"
      />
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" className="rounded border px-2 py-0.5" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="rounded border px-2 py-0.5 font-semibold" onClick={() => onConfirm(text)}>
          确认
        </button>
      </div>
    </ChartFloat>
  );
}

export function EditAnnotationPopup({
  host,
  popup,
  theme,
  onSave,
  onDelete,
  onCancel,
}: {
  host: RefObject<HTMLElement>;
  popup: EditPopup;
  theme: ThemeMode;
  onSave: (text: string) => void;
  onDelete: () => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(popup.text);
  const input = useFocus();
  return (
    <ChartFloat
      host={host}
      left={popup.x}
      top={popup.y}
      layer={FLOAT_LAYER.notePopup}
      role="dialog"
      aria-label="编辑/删除注释"
      onMouseDown={stop}
      onWheel={stop}
      className={`rounded-lg border p-2 font-sans text-xs shadow-xl ${frame(theme === 'dark')}`}
      style={{ width: 240 }}
    >
      <div className="mb-1.5">编辑/删除注释</div>
      <input
        ref={input}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSave(text);
          if (e.key === 'Escape') onCancel();
        }}
        className="w-full rounded border border-current/30 bg-transparent px-2 py-1 outline-none"
      />
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" className="rounded border border-red-400/60 px-2 py-0.5 text-red-400" onClick={onDelete}>
          删除
        </button>
        <button type="button" className="rounded border px-2 py-0.5" onClick={onCancel}>
          取消
        </button>
        <button type="button" className="rounded border px-2 py-0.5 font-semibold" onClick={() => onSave(text)}>
          保存
        </button>
      </div>
    </ChartFloat>
  );
}
