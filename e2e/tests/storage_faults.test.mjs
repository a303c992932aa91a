// A recording meets trouble around its database file: a full disk, a program folder turned
// read-only, the file removed or replaced. The window says why at once and keeps what it
// holds; once the trouble is gone every sample is stored. A saved lesson is in the file alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { programPath, sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText } from '../lib/page.mjs';
import { BP, ModulePair, PH, sentSamples, sql, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';

const NOTICE_BOUND_MS = 2000;
const storageNotice = (app) => app.evaluate(`document.querySelector('[data-storage-notice-text]')?.textContent ?? null`);
const dbFile = (app) => path.join(app.dir, 'XNB_data.db');
const sh = (cmd) => execFileSync('sh', ['-c', cmd], { encoding: 'utf8' });

async function startRecording(app, modules) {
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('both modules recording', () => sentSamples(modules.ph) >= 10 && sentSamples(modules.bp) >= 10, {
    timeoutMs: 30000,
    seen: () => [sentSamples(modules.ph), sentSamples(modules.bp)],
  });
}

// The notice that says why, within the bound of the fault.
async function noticeAfter(app, faultAt, pattern) {
  const text = await waitFor('the storage notice', () => storageNotice(app), { timeoutMs: 15000 });
  const ms = Date.now() - faultAt;
  assert.match(text, pattern);
  assert.ok(ms <= NOTICE_BOUND_MS, `the notice came ${ms} ms after the fault`);
  return text;
}

// The saved lesson holds every sample each module sent, in the file copied alone.
async function savedWhole(app, modules, name) {
  const saved = await stopAndSaveAs(app, name);
  const copyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-copy-'));
  const copy = path.join(copyDir, 'XNB_data.db');
  fs.copyFileSync(dbFile(app), copy);
  const count = (mac) =>
    Number(execFileSync('sqlite3', [copy, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${mac}'`], { encoding: 'utf8' }).trim());
  assert.equal(count(PH.mac), sentSamples(modules.ph));
  assert.equal(count(BP.mac), sentSamples(modules.bp));
  fs.rmSync(copyDir, { recursive: true, force: true });
  return saved;
}

describe('a recording whose database file meets trouble', () => {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse()) await c();
  });
  async function lesson(dir) {
    const modules = await ModulePair.start();
    cleanups.push(() => modules.stop());
    const app = await startOnUsb(modules.seamEnv(), { dir });
    cleanups.push(() => app.stop({ keepDir: dir !== undefined }));
    return { app, modules };
  }

  it('a saved lesson is in the database file alone while the program runs', async () => {
    const { app, modules } = await lesson();
    await startRecording(app, modules);
    await savedWhole(app, modules, '复制带走');
    await app.stop();
  });

  it('a full disk is shown within 2 s, the queue kept; with space back every row is stored and the notice goes', async () => {
    // A file system of its own, just larger than the program, filled up mid-recording.
    const mount = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-full-'));
    const size = Math.ceil(fs.statSync(programPath()).size / 2 ** 20) + 96;
    sh(`mount -t tmpfs -o size=${size}m quillmoor-full '${mount}'`);
    cleanups.push(() => {
      sh(`umount -l '${mount}'`);
      fs.rmSync(mount, { recursive: true, force: true });
    });
    const dir = path.join(mount, 'program');
    fs.mkdirSync(dir);
    const { app, modules } = await lesson(dir);
    await startRecording(app, modules);

    // Kept full: space freed meanwhile (a log file closed and removed) is taken again at once.
    // The filler runs in this process, so once it has stopped nothing writes there any more.
    const fillers = path.join(mount, 'fillers');
    fs.mkdirSync(fillers);
    let keepFilling = true;
    const filling = (async () => {
      const block = Buffer.alloc(4096);
      for (let i = 0; keepFilling; i++) {
        let fd = null;
        try {
          fd = fs.openSync(path.join(fillers, String(i)), 'w');
          for (;;) fs.writeSync(fd, block);
        } catch (error) {
          if (error.code !== 'ENOSPC') throw error;
        } finally {
          if (fd !== null) fs.closeSync(fd);
        }
        await sleep(20);
      }
    })();
    const stopFilling = async () => {
      keepFilling = false;
      await filling;
    };
    cleanups.push(stopFilling);
    await waitFor('the disk full', () => fs.statfsSync(mount).bavail === 0);
    const notice = await noticeAfter(app, Date.now(), /^磁盘空间已满，采样数据暂时无法保存。/);
    await app.screenshot('storage_disk_full.png');
    const heldAt = sentSamples(modules.ph);
    await waitFor('the queue growing while the disk is full', () => sentSamples(modules.ph) >= heldAt + 10);
    assert.equal(await storageNotice(app), notice, 'the notice stays while the disk is full');

    await stopFilling();
    fs.rmSync(fillers, { recursive: true, force: true });
    await waitFor('the notice gone once space is back', async () => (await storageNotice(app)) === null, { timeoutMs: 15000 });
    await savedWhole(app, modules, '磁盘满后补写');
    await app.stop();
  });

  it('a program folder turned read-only is shown within 2 s; writable again, every row is stored', async () => {
    const { app, modules } = await lesson();
    await startRecording(app, modules);
    sh(`mount --bind '${app.dir}' '${app.dir}' && mount -o remount,ro,bind '${app.dir}'`);
    let mounted = true;
    const unmount = () => {
      if (mounted) sh(`umount '${app.dir}'`);
      mounted = false;
    };
    cleanups.push(unmount);
    await noticeAfter(app, Date.now(), new RegExp(`^程序文件夹 ${app.dir} 不能写入（只读或没有写入权限）`));
    await app.screenshot('storage_read_only.png');

    unmount();
    await waitFor('the notice gone once the folder is writable', async () => (await storageNotice(app)) === null, { timeoutMs: 15000 });
    await savedWhole(app, modules, '只读后补写');
    await app.stop();
  });

  it('a removed database file is an error at once; nothing new is created and the save says what will happen', async () => {
    const { app, modules } = await lesson();
    await startRecording(app, modules);
    const before = fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db'));
    assert.ok(before.length > 0);
    for (const f of before) fs.rmSync(path.join(app.dir, f));
    const text = await noticeAfter(app, Date.now(), new RegExp(`^数据库文件 ${dbFile(app)} 已被删除或移走，数据无法再写入（程序不会另建空文件）。`));
    await app.screenshot('storage_file_removed.png');
    await waitFor('the runtime log naming the file', () =>
      app.logFiles().some((f) => fs.readFileSync(f, 'utf8').split('\n').some((l) => /\[ERROR\] DB +数据库文件 .+ 已被删除或移走/.test(l))),
    );
    // Batches keep being refused; none of them brings the file back.
    const heldAt = sentSamples(modules.ph);
    await waitFor('more refused batches', () => sentSamples(modules.ph) >= heldAt + 20);
    assert.deepEqual(fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db')), []);

    await click(app, 'button[aria-label="结束采集"]');
    const said = await waitFor('the stop alert', async () => {
      const t = await dialogText(app);
      return t?.includes('数据尚未保存完成') && t;
    }, { timeoutMs: 30000, seen: () => dialogText(app) });
    assert.ok(said.includes('程序没有丢弃待写队列') && said.includes(text), said);
    // Nor does the way out, which writes the page's queue and the log back.
    await app.stop({ keepDir: true });
    assert.deepEqual(fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db')), []);
  });

  it('a database file replaced by another is an error at once and the other file is not written', async () => {
    const { app, modules } = await lesson();
    await startRecording(app, modules);
    // A backup restored over it, as a file manager does: a new file renamed into place.
    const backup = path.join(app.dir, 'backup.db');
    sql(app, `vacuum into '${backup}'`);
    const backupRows = () => execFileSync('sqlite3', [backup, 'select count(*) from sensor_data'], { encoding: 'utf8' }).trim();
    // The file and its log are moved away whole, so the restored copy reads as itself.
    const aside = fs.mkdtempSync(path.join(app.dir, 'aside-'));
    for (const f of fs.readdirSync(app.dir).filter((n) => n.startsWith('XNB_data.db'))) fs.renameSync(path.join(app.dir, f), path.join(aside, f));
    fs.copyFileSync(backup, dbFile(app));
    await noticeAfter(app, Date.now(), new RegExp(`^数据库文件 ${dbFile(app)} 已被另一个文件替换，程序不会写入替换后的文件。`));
    await app.screenshot('storage_file_replaced.png');
    const stored = backupRows();
    const heldAt = sentSamples(modules.ph);
    await waitFor('more refused batches', () => sentSamples(modules.ph) >= heldAt + 20);
    assert.equal(execFileSync('sqlite3', [dbFile(app), 'select count(*) from sensor_data'], { encoding: 'utf8' }).trim(), stored);
    await app.stop();
  });
});
