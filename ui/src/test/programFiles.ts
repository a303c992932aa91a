// The interface's source files as the dead-code checks read them, and which of them are test
// code (tests, their helpers, and the fakes and frames beside the code they stand in for).

export const isTestCode = (path: string) =>
  /\.(test|bench)\.tsx?$|\.typecheck\.ts$/.test(path) || /^(test|test-support)\//.test(path) || path.includes('/testing/') || /(^|\/)(fake|test)[A-Z][^/]*$/.test(path);

// Every file under src, keyed by its path below src.
export function programSources(): Record<string, string> {
  const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.tsx'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
  return Object.fromEntries(Object.entries(sources).map(([k, v]) => [k.replace(/^\/src\//, ''), v]));
}
