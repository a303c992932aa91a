// What a refused write of the sample queue means to a teacher: the disk is full, the program's
// folder cannot be written, the database file is gone or replaced, or the database is unusable.
// The store names a lost file, a read-only folder and a full disk in its own words; the rest is
// SQLite's text.

export type StorageProblemKind = 'disk_full' | 'read_only' | 'file_lost' | 'unusable';

const FILE_LOST = ['已被删除或移走', '已被另一个文件替换', '已被另一个文件覆盖'];

export function storageProblemKind(error: string): StorageProblemKind {
  const text = error.toLowerCase();
  if (error.startsWith('数据库文件 ') && FILE_LOST.some((w) => error.includes(w))) return 'file_lost';
  if (error.startsWith('程序文件夹 ') && error.includes('不能写入')) return 'read_only';
  if (text.includes('disk is full') || text.includes('no space left') || error.includes('（磁盘空间已满）')) return 'disk_full';
  if (text.includes('readonly') || text.includes('read-only') || text.includes('permission denied')) return 'read_only';
  return 'unusable';
}

// A removed file can be made again at its path from the one the program still holds.
export function offersNewDatabaseFile(notice: string): boolean {
  return notice.startsWith('数据库文件 ') && notice.includes('已被删除或移走') && notice.includes('在原处新建数据库文件');
}

const KEPT = '尚未写入的采样数据仍保留在窗口中，程序会自动重试';

// The notice shown while the problem lasts.
export function storageProblemNotice(error: string): string {
  switch (storageProblemKind(error)) {
    case 'disk_full':
      return `磁盘空间已满，采样数据暂时无法保存。${KEPT}：请删除不需要的文件腾出空间，之后会自动补写；关闭程序会丢失这些数据。`;
    case 'read_only':
      return error.startsWith('程序文件夹 ')
        ? error
        : `程序文件夹不能写入（只读或没有写入权限），采样数据暂时无法保存。${KEPT}：恢复写入权限后会自动补写；关闭程序会丢失这些数据。`;
    case 'file_lost':
      return error;
    case 'unusable':
      return `数据库无法使用，采样数据暂时无法保存。${KEPT}；关闭程序会丢失这些数据。原因：${error}`;
  }
}
