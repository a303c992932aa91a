// A recording meets trouble around its database file: a full disk, a program folder turned
// read-only, the file removed, a backup restored over it. The window says why and keeps what it
// holds (how soon it says so is a figure of bench/storage_notice_figures.mjs); once the trouble
// is gone every sample is stored. A saved lesson is in the file alone; a restored backup is left
// exactly as it was put back, and the lesson goes on beside it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { programPath, sleep, waitFor } from '../lib/harness.mjs';
import { click, dialogText } from '../lib/page.mjs';
import { must, phSample } from '../lib/history_fixtures.mjs';
import { BP, ModulePair, PH, sentSamples, sql, startOnUsb, startProgram, stopAndSaveAs } from '../lib/usb_session.mjs';

const storageNotice = (app) => app.evaluate(`document.querySelector('[data-storage-notice-text]')?.textContent ?? null`);
const dbFile = (app) => path.join(app.dir, 'XNB_data.db');
const sh = (cmd) => execFileSync('sh', ['-c', cmd], { encoding: 'utf8' });

async function startRecording(app, modules) {
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('both modules recording', () => sentSamples(modules.ph) >= 10 && sentSamples(modules.bp) >= 10, {
    timeoutMs: 60000,
    seen: () => [sentSamples(modules.ph), sentSamples(modules.bp)],
  });
}

// The notice that says why, after the fault; the wait is generous for a machine many times
// slower than a quiet one, where it comes within a second or two.
async function noticeAfter(app, pattern) {
  const text = await waitFor('the storage notice', () => storageNotice(app), { timeoutMs: 60000 });
  assert.match(text, pattern);
  return text;
}

// The saved lesson holds every sample each module sent, in the file copied alone.
async function savedWhole(app, modules, name) {
  const saved = await stopAndSaveAs(app, name);
  const copyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-copy-'));
  const copy = path.join(copyDir, 'XNB_data.db');
  fs.copyFileSync(dbFile(app), copy);
  const count = (mac) => Number(execFileSync('sqlite3', [copy, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${mac}'`], { encoding: 'utf8' }).trim());
  assert.equal(count(PH.mac), sentSamples(modules.ph));
  assert.equal(count(BP.mac), sentSamples(modules.bp));
  fs.rmSync(copyDir, { recursive: true, force: true });
  return saved;
}

// A finished lesson of 500 samples, stored as the page stores one; the file alone then holds it.
async function storedLesson(app, name) {
  const draft = await must(app, 'create_recording_draft', { targetExpId: null });
  await must(app, 'insert_sensor_data_batch', { rows: Array.from({ length: 500 }, (_, i) => phSample(draft.id, i)) });
  await must(app, 'finalize_recording_draft', { draftId: draft.id, name, expectedRows: 500 });
  return draft.id;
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

  it('a full disk is shown, the queue kept; with space back every row is stored and the notice goes', async () => {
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
    const notice = await noticeAfter(app, /^磁盘空间已满，采样数据暂时无法保存。/);
    await app.screenshot('storage_disk_full.png');
    const heldAt = sentSamples(modules.ph);
    await waitFor('the queue growing while the disk is full', () => sentSamples(modules.ph) >= heldAt + 10);
    assert.equal(await storageNotice(app), notice, 'the notice stays while the disk is full');

    await stopFilling();
    fs.rmSync(fillers, { recursive: true, force: true });
    await waitFor('the notice gone once space is back', async () => (await storageNotice(app)) === null, { timeoutMs: 60000 });
    await savedWhole(app, modules, '磁盘满后补写');
    await app.stop();
  });

  it('a program folder turned read-only is shown; writable again, every row is stored', async () => {
    const { app, modules } = await lesson();
    await startRecording(app, modules);
    sh(`mount --bind '${app.dir}' '${app.dir}' && mount -o remount,ro,bind '${app.dir}'`);
    let mounted = true;
    const unmount = () => {
      if (mounted) sh(`umount '${app.dir}'`);
      mounted = false;
    };
    cleanups.push(unmount);
    await noticeAfter(app, new RegExp(`^程序文件夹 ${app.dir} 不能写入（只读或没有写入权限）`));
    await app.screenshot('storage_read_only.png');

    unmount();
    await waitFor('the notice gone once the folder is writable', async () => (await storageNotice(app)) === null, { timeoutMs: 60000 });
    await savedWhole(app, modules, '只读后补写');
    await app.stop();
  });

  it('a removed database file offers a new one at its path; it holds every lesson and every sample the window held', async () => {
    const { app, modules } = await lesson();
    const earlier = await storedLesson(app, '上一节课');
    await startRecording(app, modules);
    const before = fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db'));
    assert.ok(before.length > 0);
    const removedAt = Date.now();
    for (const f of before) fs.rmSync(path.join(app.dir, f));
    const text = await noticeAfter(app, new RegExp(`^数据库文件 ${dbFile(app)} 已被删除或移走，数据无法再写入（程序不会自行另建空文件）。`));
    assert.ok(!text.includes('把原文件放回原处'), text);
    await app.screenshot('storage_file_removed.png');
    // Batches keep being refused meanwhile; none of them brings a file back by itself.
    const heldAt = sentSamples(modules.ph);
    await waitFor('more refused batches', () => sentSamples(modules.ph) >= heldAt + 100, { timeoutMs: 60000 });
    assert.deepEqual(
      fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data.db')),
      [],
    );
    const heldFor = Date.now() - removedAt;

    await click(app, '[data-storage-notice] button');
    await waitFor('the notice gone once the new file took the held rows', async () => (await storageNotice(app)) === null, { timeoutMs: 60000 });
    const saved = await savedWhole(app, modules, '删除后新建');
    assert.equal(sql(app, `select count(*) from sensor_data where exp_id=${earlier}`), '500');

    // The runtime log: one line as the trouble starts and one as it ends, none per refused batch.
    const lines = app.logFiles().flatMap((f) => fs.readFileSync(f, 'utf8').split('\n'));
    const page = lines.filter((l) => l.includes('[insert_sensor_data_batch]'));
    assert.deepEqual(
      page.map((l) => l.replace(/^\S+ \S+ /, '').slice(0, 17)),
      ['[ERROR] FRONTEND ', '[INFO ] FRONTEND '],
      page.join('\n'),
    );
    assert.equal(lines.filter((l) => / BLE  .*(XNB_data\.db|sensor_data)/.test(l)).length, 0, lines.join('\n'));
    assert.equal(lines.filter((l) => /\[ERROR\] DB +数据库文件 .+ 已被删除或移走/.test(l)).length, 1);
    console.log(`file missing for ${(heldFor / 1000).toFixed(1)} s: ${page.length} page log lines`);

    await app.stop({ keepDir: true });
    assert.equal(
      execFileSync('sqlite3', [dbFile(app), `select count(*) from sensor_data where exp_id=${saved.id}`], { encoding: 'utf8' }).trim(),
      String(sentSamples(modules.ph) + sentSamples(modules.bp)),
    );
    fs.rmSync(app.dir, { recursive: true, force: true });
  });

  // Last week's backup put back while today's lesson of two modules records, its log and index
  // left at the path as a file manager leaves them: it stays byte for byte as restored through
  // the lesson, the way out and the next start, and the lesson goes on in a file beside it, which
  // the window names; stopped and saved, every row of the lesson is in that file. The lesson's
  // length in seconds is QUILLMOOR_RESTORE_LESSON_SEC (a lesson's 600 for the long proof).
  const LESSON_SEC = Number(process.env.QUILLMOOR_RESTORE_LESSON_SEC ?? 24);
  const HZ = 40;
  const restores = [
    {
      // The desktop's own copy (GIO, as the file manager copies): a copy written beside the file
      // and renamed over it.
      how: 'moved in by rename (the file manager copies it over the file)',
      prefix: 'XNB_data-原文件-',
      earlier: ['上周的课', '这周的课'],
      restore: (backup, db) => sh(`gio copy '${backup}' '${db}'`),
    },
    {
      how: 'moved in by mv after the file alone was moved aside',
      prefix: 'XNB_data-原文件-',
      earlier: ['上周的课', '这周的课'],
      restore: (backup, db, aside) => sh(`mv '${db}' '${aside}/' && cp '${backup}' '${aside}/b.db' && mv '${aside}/b.db' '${db}'`),
    },
    {
      how: 'copied over the open file (cp, the same inode)',
      prefix: 'XNB_data-本次采集-',
      earlier: [],
      restore: (backup, db) => sh(`cp '${backup}' '${db}'`),
    },
  ];
  for (const r of restores) {
    it(`a backup ${r.how} during a recording stays as restored; the lesson is saved whole in the file the window names`, async () => {
      const modules = await ModulePair.start({ ph: { streamHz: HZ }, bp: { streamHz: HZ } });
      cleanups.push(() => modules.stop());
      const app = await startOnUsb(modules.seamEnv());
      cleanups.push(() => app.stop());
      await storedLesson(app, '上周的课');
      const keep = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-backup-'));
      cleanups.push(() => fs.rmSync(keep, { recursive: true, force: true }));
      const backup = path.join(keep, 'XNB_data.db');
      // A backup made whole through SQLite: a plain copy taken while the program writes its log
      // back into the file can catch it half written, and such a backup never opens again.
      execFileSync('sqlite3', [dbFile(app), `.backup '${backup}'`]);
      const restored = fs.readFileSync(backup);
      await storedLesson(app, '这周的课');

      await startRecording(app, modules);
      const half = (LESSON_SEC * HZ) / 2;
      await waitFor('half the lesson', () => sentSamples(modules.ph) >= half, { timeoutMs: LESSON_SEC * 1000 + 60000 });
      assert.ok(fs.existsSync(`${dbFile(app)}-wal`));
      const aside = fs.mkdtempSync(path.join(keep, 'aside-'));
      r.restore(backup, dbFile(app), aside);
      const notice = await waitFor('the notice naming the file the lesson goes on in', () =>
        app.evaluate(`document.querySelector('[data-file-set-aside-text]')?.textContent ?? null`),
      { timeoutMs: 60000 });
      const named = notice.match(/已另存到程序文件夹 (.+) 中，文件名为“(XNB_data-[^”]+\.db)”/);
      assert.ok(named, notice);
      assert.equal(named[1], app.dir);
      assert.ok(named[2].startsWith(r.prefix), named[2]);
      assert.ok(!notice.includes('放回原处'), notice);
      assert.match(notice, /本次采集会继续写入这个文件，结束采集时也保存在这个文件中/);
      await app.screenshot(`storage_backup_restored_${restores.indexOf(r) + 1}.png`);
      const lessonFile = path.join(named[1], named[2]);
      assert.equal(await storageNotice(app), null, 'no batch is refused');
      // The list is the named file's: never the restored backup's.
      assert.deepEqual((await must(app, 'get_all_experiments')).map((e) => e.name).sort(), [...r.earlier].sort());
      assert.ok(fs.readFileSync(dbFile(app)).equals(restored), 'the restored file changed while the program ran');

      await waitFor('the whole lesson', () => sentSamples(modules.ph) >= LESSON_SEC * HZ, { timeoutMs: LESSON_SEC * 1000 + 60000 });
      const saved = await stopAndSaveAs(app, '恢复备份时的课');
      assert.ok(fs.readFileSync(dbFile(app)).equals(restored), 'the restored file changed at the save');

      await app.stop({ keepDir: true });
      assert.ok(fs.readFileSync(dbFile(app)).equals(restored), 'the restored file changed at the way out');
      assert.deepEqual(
        fs.readdirSync(app.dir).filter((f) => f.startsWith('XNB_data') || f.startsWith('.XNB_data')).sort(),
        ['XNB_data.db', named[2]].sort(),
      );
      // Every sample each module sent, before and after the restore, in the named file alone.
      const inLesson = (query) => execFileSync('sqlite3', [lessonFile, query], { encoding: 'utf8' }).trim();
      for (const [m, sim] of [[PH, modules.ph], [BP, modules.bp]])
        assert.equal(inLesson(`select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${m.mac}'`), String(sentSamples(sim)), m.mac);
      assert.equal(inLesson(`select record_state || ' ' || exp_name from experiments where id=${saved.id}`), 'completed 恢复备份时的课');
      assert.equal(inLesson('pragma foreign_key_check'), '');
      assert.equal(inLesson('pragma integrity_check'), 'ok');
      console.log(`${r.how}: ${sentSamples(modules.ph)} + ${sentSamples(modules.bp)} samples in ${named[2]}`);

      const next = await startProgram({}, { dir: app.dir });
      cleanups.push(() => next.stop());
      assert.deepEqual(
        (await must(next, 'get_all_experiments')).map((e) => e.name),
        ['上周的课'],
      );
      await next.stop({ keepDir: true });
      assert.ok(fs.readFileSync(dbFile(app)).equals(restored), 'the restored file changed at the next start');
      assert.equal(execFileSync('sqlite3', [dbFile(app), 'pragma foreign_key_check'], { encoding: 'utf8' }).trim(), '');
      fs.rmSync(app.dir, { recursive: true, force: true });
    });
  }
});
