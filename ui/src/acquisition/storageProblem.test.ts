import { describe, expect, it } from 'vitest';
import { offersNewDatabaseFile, storageProblemKind, storageProblemNotice } from './storageProblem';

describe('storage problems', () => {
  it.each([
    ['批量插入 sensor_data 行失败: database or disk is full', 'disk_full'],
    ['提交 sensor_data 批量写入事务失败: database or disk is full', 'disk_full'],
    ['启用 SQLite WAL 模式失败: disk I/O error（磁盘空间已满）', 'disk_full'],
    ['打开 SQLite 数据库失败 /p/XNB_data.db: attempt to write a readonly database', 'read_only'],
    ['程序文件夹 /p 不能写入（只读或没有写入权限），采样数据暂时无法保存。', 'read_only'],
    ['数据库文件 /p/XNB_data.db 已被删除或移走，数据无法再写入（程序不会另建空文件）。', 'file_lost'],
    ['数据库文件 /p/XNB_data.db 已被另一个文件替换，程序不会写入替换后的文件。', 'file_lost'],
    ['数据库文件 /p/XNB_data.db 已被另一个文件覆盖，程序不会再读写它。', 'file_lost'],
    ['批量插入 sensor_data 行失败: database disk image is malformed', 'unusable'],
    ['SQLite 写入锁已损坏', 'unusable'],
  ])('%s is %s', (error, kind) => {
    expect(storageProblemKind(error)).toBe(kind);
  });

  it('says what happened in plain words and keeps the store’s own text where it names the file', () => {
    expect(storageProblemNotice('批量插入 sensor_data 行失败: database or disk is full')).toBe(
      '磁盘空间已满，采样数据暂时无法保存。尚未写入的采样数据仍保留在窗口中，程序会自动重试：请删除不需要的文件腾出空间，之后会自动补写；关闭程序会丢失这些数据。',
    );
    const lost = '数据库文件 /p/XNB_data.db 已被删除或移走，数据无法再写入（程序不会另建空文件）。';
    expect(storageProblemNotice(lost)).toBe(lost);
    expect(storageProblemNotice('x: database disk image is malformed')).toMatch(/^数据库无法使用.*原因：x: database disk image is malformed$/);
  });

  it.each([
    ['数据库文件 /p/XNB_data.db 已被删除或移走，数据无法再写入。程序仍打开着原文件：点击“在原处新建数据库文件”即可', true],
    ['数据库文件 /p/XNB_data.db 已被另一个文件替换，程序不会读写替换后的文件。', false],
    ['磁盘空间已满，采样数据暂时无法保存。', false],
  ])('offers a new file at the path only for a removed one: %s', (notice, offered) => {
    expect(offersNewDatabaseFile(notice)).toBe(offered);
  });
});
