// The page's command map against the core's command table: every command the page can call is
// a row of the table, with the same argument keys, and a key the core requires is one the page
// must send. Both are read as text, so a name or key changed on one side alone fails here.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import commandsSource from './commands.ts?raw';
import tableSource from '../../../src/commands/command_table.cpp?raw';

interface ArgKey {
  key: string;
  required: boolean;
}

// Rows of the table: `sync_command("name", body, …, arg<T>("key"), …)` and its kin.
export function tableCommands(source: string): Map<string, ArgKey[]> {
  const rows = new Map<string, ArgKey[]>();
  const starts = [...source.matchAll(/\b(?:sync|async|blocking|capture)_command\(\s*"(\w+)"/g)];
  starts.forEach((start, i) => {
    const row = source.slice(start.index, starts[i + 1]?.index ?? source.length);
    const args = [...row.matchAll(/\barg<(.+?)>\("(\w+)"\)/g)].map(([, type, key]) => ({ key, required: !/^(std::)?optional</.test(type) }));
    rows.set(start[1], args);
  });
  return rows;
}

// Members of the `Commands` interface: `name: { args: {…} | NoArgs; result: … }`.
export function pageCommands(source: string): Map<string, ArgKey[]> {
  const file = ts.createSourceFile('commands.ts', source, ts.ScriptTarget.Latest, true);
  const commands = new Map<string, ArgKey[]>();
  const map = file.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands');
  if (!map) throw new Error('commands.ts declares no Commands interface');
  for (const member of map.members) {
    if (!ts.isPropertySignature(member) || !member.type || !ts.isTypeLiteralNode(member.type)) continue;
    const name = member.name.getText(file);
    const args = member.type.members.find((m) => ts.isPropertySignature(m) && m.name.getText(file) === 'args') as ts.PropertySignature | undefined;
    const type = args?.type;
    if (type && ts.isTypeLiteralNode(type)) {
      commands.set(
        name,
        type.members.filter(ts.isPropertySignature).map((p) => ({ key: p.name.getText(file), required: p.questionToken === undefined })),
      );
    } else if (type && ts.isTypeReferenceNode(type) && type.typeName.getText(file) === 'NoArgs') {
      commands.set(name, []);
    } else {
      throw new Error(`${name}: its arguments are neither an object type nor NoArgs`);
    }
  }
  return commands;
}

// One line per disagreement, sorted.
export function commandMismatches(page: Map<string, ArgKey[]>, table: Map<string, ArgKey[]>): string[] {
  const found: string[] = [];
  for (const [name, pageArgs] of page) {
    const tableArgs = table.get(name);
    if (!tableArgs) {
      found.push(`${name}: not in the command table`);
      continue;
    }
    const pageKeys = pageArgs.map((a) => a.key).sort();
    const tableKeys = tableArgs.map((a) => a.key).sort();
    for (const key of pageKeys) if (!tableKeys.includes(key)) found.push(`${name}: the core takes no key ${key}`);
    for (const key of tableKeys) if (!pageKeys.includes(key)) found.push(`${name}: the page never sends ${key}`);
    for (const { key, required } of tableArgs) {
      if (required && pageArgs.some((a) => a.key === key && !a.required)) found.push(`${name}: ${key} is required by the core but optional on the page`);
    }
  }
  return found.sort();
}

describe('the command map and the command table', () => {
  it('reads every row of the table and every command of the map', () => {
    const table = tableCommands(tableSource);
    const page = pageCommands(commandsSource);
    expect(table.get('get_experiment_lod')).toEqual([
      { key: 'expId', required: true },
      { key: 'startTime', required: false },
      { key: 'endTime', required: false },
      { key: 'maxPoints', required: false },
    ]);
    expect(page.get('get_all_experiments')).toEqual([]);
    expect(page.size).toBeGreaterThan(50);
  });

  it('has every command the page calls in the table, with the same argument keys', () => {
    expect(commandMismatches(pageCommands(commandsSource), tableCommands(tableSource))).toEqual([]);
  });

  it('reports a missing command, a key on one side only and a required key the page may leave out', () => {
    const table = tableCommands(
      [
        'sync_command("rename_experiment", &db::rename_experiment, state<db::DbState>(), arg<int64_t>("expId"),',
        '             arg<string>("name")),',
        'async_command("connect_device", ble::connect_device, app(), arg<string>("deviceId"), arg<optional<bool>>("fast")),',
        'sync_command("list_usb_devices", usb::list_usb_devices),',
      ].join('\n'),
    );
    const page = pageCommands(
      [
        'type NoArgs = null;',
        'export interface Commands {',
        '  rename_experiment: { args: { expId: number; name?: string }; result: null };',
        '  connect_device: { args: { deviceId: string; retries: number }; result: null };',
        '  list_usb_devices: { args: NoArgs; result: null };',
        '  get_all_experiments: { args: NoArgs; result: null };',
        '}',
      ].join('\n'),
    );
    expect(commandMismatches(page, table)).toEqual([
      'connect_device: the core takes no key retries',
      'connect_device: the page never sends fast',
      'get_all_experiments: not in the command table',
      'rename_experiment: name is required by the core but optional on the page',
    ]);
  });
});
