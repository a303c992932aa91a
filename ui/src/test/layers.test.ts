// The interface's folders are layers and every import points down: a folder imports only the
// ones below it, never one beside or above it, and nothing imports the shell. The map is the
// README's; a new folder must be placed in it before it can be imported.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// Bottom to top; folders of one rank do not import each other.
const RANK: Record<string, number> = {
  devices: 0,
  charts: 0,
  page: 1,
  history: 2,
  acquisition: 3,
  connections: 4,
  tools: 5,
  shell: 6,
};

// Pages of their own that compose like the shell: the program's entry and the chart demo.
const isEntry = (path: string) => path === 'main.tsx' || path.startsWith('charts/demo/');
// Tests and their helpers may reach across to build what they check.
const isTestCode = (path: string) =>
  /\.(test|bench)\.tsx?$|\.typecheck\.ts$/.test(path) || /^(test|test-support)\//.test(path) || path.includes('/testing/');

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

describe('the interface layers', () => {
  it('has every import of the interface point down', () => {
    const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.tsx'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
    const files = Object.fromEntries(Object.entries(sources).map(([k, v]) => [k.replace(/^\/src\//, ''), v]));
    expect(Object.keys(files)).toContain('shell/AppRoot.tsx');
    expect(layerViolations(files)).toEqual([]);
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
