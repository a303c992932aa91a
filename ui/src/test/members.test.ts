// Every member of the interface's objects is read by the program: a class's fields and methods,
// and the members of an object a function returns or a constant holds (a factory's functions,
// a table's entries). The export check sees only whole exports; a member nobody reads hides
// inside a used one. A member counts as read when its name appears anywhere in program code
// beyond declarations and object keys (a property access, a destructuring, a JSX attribute, a
// string, a state's setter): a name shared with another read member passes, a unique unread
// one does not.
// Objects typed by a declared type are left out: their members are the type's, read by whoever
// takes them (often a library). Tests do not count as readers; test code is not checked.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { isTestCode, parseSources, programTrees, type SourceTrees } from './programFiles';

interface Member {
  path: string;
  owner: string;
  name: string;
}

const memberName = (name: ts.PropertyName | undefined): string | null =>
  name && (ts.isIdentifier(name) || ts.isPrivateIdentifier(name) || ts.isStringLiteral(name)) ? name.text.replace(/^#/, '') : null;

// The object literal a function returns or a constant holds, unless a declared type shapes it.
function ownerOfLiteral(node: ts.ObjectLiteralExpression): string | null {
  let at: ts.Node = node;
  while (ts.isParenthesizedExpression(at.parent)) at = at.parent;
  const parent = at.parent;
  if (ts.isVariableDeclaration(parent) && parent.initializer === at && parent.type === undefined && ts.isIdentifier(parent.name)) return parent.name.text;
  const fn = ts.isReturnStatement(parent) ? ts.findAncestor(parent, ts.isFunctionLike) : ts.isArrowFunction(parent) && parent.body === at ? parent : undefined;
  if (fn && fn.type === undefined) {
    const named = fn.name && ts.isIdentifier(fn.name) ? fn.name.text : ts.isVariableDeclaration(fn.parent) && ts.isIdentifier(fn.parent.name) ? fn.parent.name.text : null;
    // An unnamed function's result goes wherever it is passed (a callback, a hook's factory).
    return named;
  }
  return null;
}

// A class a library calls into (a React component) is shaped by it.
const extendsOutside = (c: ts.ClassLikeDeclaration) => (c.heritageClauses ?? []).some((h) => h.token === ts.SyntaxKind.ExtendsKeyword);

type Reads = Map<string, { program: number; tests: number }>;

function scan(path: string, source: ts.SourceFile, members: Member[], names: Reads, handedOn: Set<string>) {
  const test = isTestCode(path);
  const declaring = new Set<ts.Node>();
  const declare = (owner: string, member: ts.ClassElement | ts.ObjectLiteralElementLike) => {
    const name = memberName(member.name);
    if (name === null || !member.name) return;
    declaring.add(member.name);
    if (!test) members.push({ path, owner, name });
  };
  const read = (key: string) => {
    const count = names.get(key) ?? { program: 0, tests: 0 };
    if (test) count.tests += 1;
    else count.program += 1;
    names.set(key, count);
  };
  // One test of the node's kind: the walk meets every node of the tree.
  const visit = (node: ts.Node) => {
    switch (node.kind) {
      // A constant spread into another object gives its members to that one; one handed whole
      // to an element (a style) is shaped by the element's type.
      case ts.SyntaxKind.SpreadAssignment:
      case ts.SyntaxKind.SpreadElement: {
        const { expression } = node as ts.SpreadAssignment | ts.SpreadElement;
        if (ts.isIdentifier(expression)) handedOn.add(expression.text);
        break;
      }
      case ts.SyntaxKind.JsxExpression: {
        const { expression } = node as ts.JsxExpression;
        if (ts.isJsxAttribute(node.parent) && expression && ts.isIdentifier(expression)) handedOn.add(expression.text);
        break;
      }
      case ts.SyntaxKind.ClassDeclaration:
      case ts.SyntaxKind.ClassExpression: {
        const c = node as ts.ClassLikeDeclaration;
        if (extendsOutside(c)) break;
        const owner = c.name?.text ?? '(class)';
        for (const m of c.members) if (!ts.isConstructorDeclaration(m) && !ts.isClassStaticBlockDeclaration(m) && !ts.isIndexSignatureDeclaration(m)) declare(owner, m);
        break;
      }
      case ts.SyntaxKind.ObjectLiteralExpression: {
        const o = node as ts.ObjectLiteralExpression;
        const owner = ownerOfLiteral(o);
        if (owner !== null) for (const p of o.properties) if (!ts.isSpreadAssignment(p) && !ts.isShorthandPropertyAssignment(p)) declare(owner, p);
        // An object's keys write names: they do not read them.
        for (const p of o.properties) if (!ts.isShorthandPropertyAssignment(p) && p.name && memberName(p.name) !== null) declaring.add(p.name);
        break;
      }
      // A declared type's members declare names: they do not read them.
      case ts.SyntaxKind.PropertySignature:
      case ts.SyntaxKind.MethodSignature: {
        const { name } = node as ts.PropertySignature | ts.MethodSignature;
        if (memberName(name) !== null) declaring.add(name);
        break;
      }
      case ts.SyntaxKind.Identifier:
      case ts.SyntaxKind.PrivateIdentifier:
      case ts.SyntaxKind.StringLiteral:
      case ts.SyntaxKind.NoSubstitutionTemplateLiteral:
        if (!declaring.has(node)) {
          const key = (node as ts.Identifier | ts.PrivateIdentifier | ts.StringLiteralLike).text.replace(/^#/, '');
          read(key);
          // A state's setter (`setRows` for `rows`) writes it to re-render: that is its use.
          if (/^set[A-Z]/.test(key)) read(key[3].toLowerCase() + key.slice(4));
        }
        return;
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
}

// One line per member that no program code reads, sorted.
export function unreadMembers(files: SourceTrees): string[] {
  const members: Member[] = [];
  const names: Reads = new Map();
  const handedOn = new Set<string>();
  for (const [path, source] of Object.entries(files)) scan(path, source, members, names, handedOn);
  const found = members.flatMap(({ path, owner, name }) => {
    if (handedOn.has(owner)) return [];
    const count = names.get(name);
    if (count && count.program > 0) return [];
    return [`${path}: ${owner}.${name} is ${count && count.tests > 0 ? 'read only by tests' : 'read by no code'}`];
  });
  return [...new Set(found)].sort();
}

// Objects whose every member is written out whole, into the runtime log.
const WRITTEN_WHOLE = new Set(['acquisition/presentation.ts: presentationDelayDiag']);

// Members that only tests read, each for a reason: a decision made inside a model or a state
// held inside a closure, which the test observes there rather than through its effects.
const READ_BY_TESTS = new Map([
  ['chartPanel/chartPanelModel.ts: chartPanelModel.compareAnchorExperimentId', 'the experiment whose overlays fill an empty main chart'],
  ['chartLayout/historyChartLayoutModel.ts: historyChartLayoutModel.historyFusionAssignedSensorIds', 'the curves the stored fusion pairs took'],
  ['devices/frontendLogBridge.ts: createFrontendLogBridge.isActive', 'whether the console is still taken over after the uninstall'],
]);

const accepted = (line: string) => {
  const [member, verdict] = line.split(' is ');
  return WRITTEN_WHOLE.has(member.slice(0, member.lastIndexOf('.'))) || (verdict === 'read only by tests' && READ_BY_TESTS.has(member));
};

describe('the interface members', () => {
  it('has every member of its objects read by the program', () => {
    expect(unreadMembers(programTrees()).filter((line) => !accepted(line))).toEqual([]);
  });

  it('reports a class member, or a member of a returned or held object, that only a declaration names', () => {
    expect(
      unreadMembers(
        parseSources({
          'devices/a.ts': [
            'export class Store { readonly version = 0; rows = 1; private hidden = 2; constructor() {} read() { return this.rows + this.#own; } #own = 3; }',
            'export function createClient() { return { used: () => 1, unused: () => 2, tested: 3, size: 4 }; }',
            "export const makeView = () => ({ shown: 1, 'quoted': 2 });",
            'export const table = { kept: 1, dropped: 2 };',
            'const shared = { gap: 1 };',
            'export const axis = { ...shared, side: 0 };',
            'export interface Shape { declaredOnly: number; size: number }',
            'export const typed: Shape = { declaredOnly: 1, size: 2 };',
            'export function typedResult(): Shape { return { declaredOnly: 1, size: 2 }; }',
            'export class Widget extends Object { render() {} }',
            'export const state = () => ({ version: 0 });',
            'export const box = { color: 1 };',
          ].join('\n'),
          'charts/b.tsx': [
            "import { Store, box, createClient, makeView, table, typed } from '../devices/a';",
            'const s = new Store(); s.read();',
            'const { used } = createClient();',
            "const v = makeView(); const x = v['quoted'] + table.kept + used();",
            'export const el = <div shown={x + typed.size} style={box} />;',
            'export const bump = (setVersion: (f: (v: number) => number) => void) => setVersion((v) => v + 1);',
          ].join('\n'),
          'devices/a.test.ts': "import { createClient } from './a';\ncreateClient().tested;",
        }),
      ),
    ).toEqual([
      'devices/a.ts: Store.hidden is read by no code',
      'devices/a.ts: axis.side is read by no code',
      'devices/a.ts: createClient.tested is read only by tests',
      'devices/a.ts: createClient.unused is read by no code',
      'devices/a.ts: table.dropped is read by no code',
    ]);
  });
});
