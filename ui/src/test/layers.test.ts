// The interface's folders are layers and every import points down: a folder imports only the
// ones below it, never one beside or above it, and nothing imports the shell. The map is the
// README's; a new folder must be placed in it before it can be imported. Inside a folder the
// files import each other without a circle, type imports included, so each reads from the
// bottom up. And no file grows past 650 lines.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// Bottom to top; folders of one rank do not import each other.
const RANK: Record<string, number> = {
  devices: 0,
  charts: 0,
  page: 1,
  chartLayout: 1,
  history: 2,
  chartPanel: 3,
  acquisition: 3,
  connections: 4,
  tools: 5,
  shell: 6,
};

// Pages of their own that compose like the shell: the program's entry and the chart demo.
const isEntry = (path: string) => path === 'main.tsx' || path.startsWith('charts/demo/');
// Tests and their helpers may reach across to build what they check.
const isTestCode = (path: string) => /\.(test|bench)\.tsx?$|\.typecheck\.ts$/.test(path) || /^(test|test-support)\//.test(path) || path.includes('/testing/');

function resolve(from: string, spec: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  return parts.join('/');
}

// Source files by path under ui/src; returns one line per import that does not point down.
export function layerViolations(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [path, source] of Object.entries(files)) {
    if (isEntry(path) || isTestCode(path)) continue;
    const from = path.split('/')[0];
    for (const { fileName } of ts.preProcessFile(source, true, true).importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const target = resolve(path, fileName);
      const to = target.split('/')[0];
      if (!target.includes('/')) {
        if (!/\.css$/.test(target)) found.push(`${path} imports the root file ${target}`);
        continue;
      }
      if (to === from) continue;
      if (!(from in RANK)) found.push(`${path}: the folder ${from} is not in the layer map`);
      else if (!(to in RANK)) found.push(`${path} imports ${target}: the folder ${to} is not in the layer map`);
      else if (RANK[to] >= RANK[from]) found.push(`${from} -> ${to}: ${path} imports ${target}`);
    }
  }
  return found.sort();
}

// The file a relative import names: the path itself or with a source ending.
function importedFile(files: Record<string, string>, from: string, spec: string): string | null {
  const target = resolve(from, spec);
  for (const candidate of [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`]) {
    if (candidate in files) return candidate;
  }
  return null;
}

// Every set of files that import each other round in a circle, as one line naming them in order
// of the circle, starting from the first by name.
export function importCircles(files: Record<string, string>): string[] {
  const edges = new Map<string, string[]>();
  for (const [path, source] of Object.entries(files)) {
    const targets = ts
      .preProcessFile(source, true, true)
      .importedFiles.filter(({ fileName }) => fileName.startsWith('.'))
      .map(({ fileName }) => importedFile(files, path, fileName))
      .filter((t): t is string => t !== null);
    edges.set(path, [...new Set(targets)].sort());
  }
  // Tarjan's strongly connected components; a component of two or more files, or a file that
  // imports itself, is a circle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of edges.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const members: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      members.push(member);
    } while (member !== node);
    if (members.length > 1 || (edges.get(node) ?? []).includes(node)) circles.push(circleText(members, edges));
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return circles.sort();
}

// The shortest walk from the component's first file by name back to itself, each step taking
// the first file by name, so the line is the same on every run.
function circleText(members: string[], edges: Map<string, string[]>): string {
  const inside = new Set(members);
  const start = [...members].sort()[0];
  const cameFrom = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const at = queue.shift()!;
    for (const next of edges.get(at) ?? []) {
      if (!inside.has(next)) continue;
      if (next === start) {
        const walk = [start];
        for (let step = at; step !== start; step = cameFrom.get(step)!) walk.unshift(step);
        return [start, ...walk].join(' -> ');
      }
      if (!cameFrom.has(next)) {
        cameFrom.set(next, at);
        queue.push(next);
      }
    }
  }
  return members.join(' -> ');
}

function sourceFiles(): Record<string, string> {
  const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.tsx'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
  return Object.fromEntries(Object.entries(sources).map(([k, v]) => [k.replace(/^\/src\//, ''), v]));
}

describe('the interface layers', () => {
  it('has every import of the interface point down', () => {
    const files = sourceFiles();
    expect(Object.keys(files)).toContain('shell/AppRoot.tsx');
    expect(layerViolations(files)).toEqual([]);
  });

  it('has no import circle', () => {
    expect(importCircles(sourceFiles())).toEqual([]);
  });

  // A file that keeps growing is the place everything goes: split it by idea before it is there.
  it('has no file longer than 650 lines', () => {
    const long = Object.entries(sourceFiles())
      .map(([path, source]) => ({ path, lines: source.split('\n').length - (source.endsWith('\n') ? 1 : 0) }))
      .filter(({ lines }) => lines > 650)
      .map(({ path, lines }) => `${path}: ${lines} lines`);
    expect(long).toEqual([]);
  });

  it('reports each circle of imports, type imports and re-exports included, once', () => {
    expect(
      importCircles({
        'charts/a.ts': "import type { B } from './b';",
        'charts/b.tsx': "import { a } from './a';\nimport { d } from '../devices/d';",
        'devices/d.ts': 'export const d = 1;',
        'page/r.ts': "import type { S } from './s';",
        'page/s.ts': "export * from './t';",
        'page/t.ts': "import { r } from './r';\nimport { s } from './s';",
        'page/u.ts': "import { r } from './r';\nimport { u } from './u';",
      }),
    ).toEqual(['charts/a.ts -> charts/b.tsx -> charts/a.ts', 'page/r.ts -> page/s.ts -> page/t.ts -> page/r.ts', 'page/u.ts -> page/u.ts']);
  });

  it('reports a folder that imports one beside or above it, the shell, or an unmapped folder', () => {
    expect(
      layerViolations({
        'connections/a.ts': "import { b } from '../tools/b';\nimport { c } from './c';\n// import { x } from '../shell/x';",
        'tools/b.ts': "import type { A } from '../connections/a';\nexport * from '../devices/d';",
        'history/h.ts': "const later = () => import('../shell/appSession');",
        'charts/c.ts': "import '../devices/d';",
        'devices/d.ts': "import { p } from '../page/p';",
        'widgets/w.ts': "import { d } from '../devices/d';",
        'page/p.ts': "import { w } from '../widgets/w';",
        'shell/s.ts': "import { a } from '../connections/a';",
        'shell/s.test.ts': "import { s } from '../shell/s';",
      }),
    ).toEqual([
      'charts -> devices: charts/c.ts imports devices/d',
      'connections -> tools: connections/a.ts imports tools/b',
      'devices -> page: devices/d.ts imports page/p',
      'history -> shell: history/h.ts imports shell/appSession',
      'page/p.ts imports widgets/w: the folder widgets is not in the layer map',
      'widgets/w.ts: the folder widgets is not in the layer map',
    ]);
  });
});
