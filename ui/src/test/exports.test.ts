// Every export of the interface is used by the program: by another file, or by its own (a rule
// exported so its table test can reach it). Tests do not count as users: an export that only a
// test imports is code the program never runs. Test code and its helpers are not checked.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { isTestCode, parseSources, programTrees, type SourceTrees } from './programFiles';

// Every name of a file; '*' stands for all of them (a namespace or dynamic import, `export *`).
const ALL = '*';

interface FileFacts {
  // Exported name -> whether the file itself names it beyond declaring and exporting it.
  exports: Map<string, boolean>;
  // Imported file -> the names taken from it.
  uses: Map<string, Set<string>>;
}

function resolve(files: SourceTrees, from: string, spec: string): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  const target = parts.join('/');
  for (const candidate of [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`]) {
    if (candidate in files) return candidate;
  }
  return null;
}

const hasExport = (node: ts.Node) => ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword);
const isDefault = (node: ts.Node) => ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === ts.SyntaxKind.DefaultKeyword);

function bindingNames(name: ts.BindingName): ts.Identifier[] {
  if (ts.isIdentifier(name)) return [name];
  return name.elements.flatMap((e) => (ts.isOmittedExpression(e) ? [] : bindingNames(e.name)));
}

function factsOf(files: SourceTrees, path: string): FileFacts {
  const source = files[path];
  const exports = new Map<string, boolean>();
  const uses = new Map<string, Set<string>>();
  // The identifiers that declare or export a name; every other identifier of that name is a use.
  const declaring = new Set<ts.Node>();
  const take = (spec: string, name: string) => {
    if (!spec.startsWith('.')) return;
    const target = resolve(files, path, spec);
    if (target === null) return;
    if (!uses.has(target)) uses.set(target, new Set());
    uses.get(target)!.add(name);
  };
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement) && ts.isStringLiteral(statement.moduleSpecifier)) {
      const spec = statement.moduleSpecifier.text;
      const clause = statement.importClause;
      if (clause?.name) take(spec, 'default');
      const bindings = clause?.namedBindings;
      if (bindings && ts.isNamespaceImport(bindings)) take(spec, ALL);
      if (bindings && ts.isNamedImports(bindings)) for (const e of bindings.elements) take(spec, (e.propertyName ?? e.name).text);
    } else if (ts.isExportDeclaration(statement)) {
      const spec = statement.moduleSpecifier && ts.isStringLiteral(statement.moduleSpecifier) ? statement.moduleSpecifier.text : null;
      const clause = statement.exportClause;
      if (spec !== null && clause === undefined) take(spec, ALL);
      if (clause && ts.isNamespaceExport(clause)) {
        if (spec !== null) take(spec, ALL);
        exports.set(clause.name.text, false);
      }
      if (clause && ts.isNamedExports(clause)) {
        for (const e of clause.elements) {
          if (spec !== null) take(spec, (e.propertyName ?? e.name).text);
          exports.set(e.name.text, false);
          declaring.add(e.name);
          if (e.propertyName) declaring.add(e.propertyName);
        }
      }
    } else if (ts.isExportAssignment(statement)) {
      exports.set('default', false);
    } else if (hasExport(statement)) {
      if (ts.isVariableStatement(statement)) {
        for (const d of statement.declarationList.declarations) {
          for (const id of bindingNames(d.name)) {
            exports.set(id.text, false);
            declaring.add(id);
          }
        }
      } else {
        const named = statement as ts.DeclarationStatement;
        const name = isDefault(statement) ? 'default' : named.name && ts.isIdentifier(named.name) ? named.name.text : null;
        if (name !== null) exports.set(name, false);
        if (named.name) declaring.add(named.name);
      }
    }
  }
  // A name exported by a list (`export { x }`) is declared by its own statement, not used by it.
  const listed = new Set<string>();
  for (const statement of source.statements) {
    if (ts.isExportDeclaration(statement) && !statement.moduleSpecifier && statement.exportClause && ts.isNamedExports(statement.exportClause)) {
      for (const e of statement.exportClause.elements) listed.add((e.propertyName ?? e.name).text);
    }
  }
  for (const statement of source.statements) {
    const names = ts.isVariableStatement(statement)
      ? statement.declarationList.declarations.flatMap((d) => bindingNames(d.name))
      : [(statement as ts.DeclarationStatement).name].filter((n): n is ts.Identifier => n !== undefined && ts.isIdentifier(n));
    for (const id of names) if (listed.has(id.text)) declaring.add(id);
  }
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) take(arg.text, ALL);
    }
    if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      take(node.argument.literal.text, ALL);
    }
    if (ts.isIdentifier(node) && !declaring.has(node) && exports.has(node.text)) exports.set(node.text, true);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { exports, uses };
}

// One line per export that no file of the program uses, its own included, sorted.
export function unusedExports(files: SourceTrees): string[] {
  const facts = new Map(Object.keys(files).map((path) => [path, factsOf(files, path)]));
  const usersOf = (target: string, name: string) =>
    [...facts].filter(([path, f]) => path !== target && (f.uses.get(target)?.has(name) || f.uses.get(target)?.has(ALL))).map(([path]) => path);
  const found: string[] = [];
  for (const [path, { exports }] of facts) {
    if (isTestCode(path)) continue;
    for (const [name, usedInside] of exports) {
      if (usedInside) continue;
      const users = usersOf(path, name);
      if (users.some((u) => !isTestCode(u))) continue;
      found.push(users.length > 0 ? `${path}: ${name} is used only by tests` : `${path}: ${name} is used by no file`);
    }
  }
  return found.sort();
}

describe('the interface exports', () => {
  it('has every export used by the program', () => {
    const files = programTrees();
    expect(Object.keys(files)).toContain('shell/AppRoot.tsx');
    expect(unusedExports(files)).toEqual([]);
  });

  it('reports an export that neither another file nor its own uses, or that only tests use', () => {
    expect(
      unusedExports(
        parseSources({
          'devices/a.ts': [
            'export const used = 1, [pairFirst, pairSecond] = [2, 3];',
            'export function tested() {}',
            'export function rule() {}',
            'export const caller = () => rule();',
            'export interface Shape { x: number }',
            'export default function main() {}',
            'function local() {}',
            'export { local, local as renamed };',
          ].join('\n'),
          'devices/a.test.ts': "import { tested, rule } from './a';",
          'devices/all.ts': 'export const everything = 1;\nexport type Kind = 1;',
          'devices/lazy.ts': 'export const later = 1;',
          'devices/passed.ts': 'export const passedOn = 1;\nexport const notPassed = 2;',
          'charts/b.tsx': [
            "import main, { used, pairSecond, type Shape, renamed } from '../devices/a';",
            "import * as all from '../devices/all';",
            "export { passedOn as again } from '../devices/passed';",
            "const lazy = () => import('../devices/lazy');",
            'export const b = [main, used, pairSecond, all, lazy, renamed] as unknown as Shape;',
          ].join('\n'),
          'shell/c.ts': "import { b, again } from '../charts/b';\nimport { caller } from '../devices/a';\nexport {};",
          'test/helper.ts': 'export const neverUsed = 1;',
        }),
      ),
    ).toEqual([
      'devices/a.ts: local is used by no file',
      'devices/a.ts: pairFirst is used by no file',
      'devices/a.ts: tested is used only by tests',
      'devices/passed.ts: notPassed is used by no file',
    ]);
  });
});
