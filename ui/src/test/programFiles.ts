// The interface's source files as the dead-code checks read them, which of them are test code
// (tests, their helpers, and the fakes and frames beside the code they stand in for), and their
// syntax trees, parsed once for every check that reads them.
import ts from 'typescript';

export const isTestCode = (path: string) =>
  /\.(test|bench)\.tsx?$|\.typecheck\.ts$/.test(path) || /^(test|test-support)\//.test(path) || path.includes('/testing/') || /(^|\/)(fake|test)[A-Z][^/]*$/.test(path);

// Every file under src, keyed by its path below src.
export function programSources(): Record<string, string> {
  const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.tsx'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
  return Object.fromEntries(Object.entries(sources).map(([k, v]) => [k.replace(/^\/src\//, ''), v]));
}

export type SourceTrees = Record<string, ts.SourceFile>;

// Each file's tree, its nodes knowing their parents.
export const parseSources = (files: Record<string, string>): SourceTrees =>
  Object.fromEntries(
    Object.entries(files).map(([path, text]) => [
      path,
      ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS),
    ]),
  );

// The whole interface's trees, parsed on first use and then shared: the checks that read them
// run in one worker (see the test configuration).
let program: SourceTrees | null = null;
export const programTrees = (): SourceTrees => (program ??= parseSources(programSources()));
