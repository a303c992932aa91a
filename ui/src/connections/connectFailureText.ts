// What a teacher reads when a module could not be connected or set up: one plain sentence
// (per module, under the name on its card, after a set-up). The command, its time-out or the
// core's code stay in the runtime log, where whoever looks into the link finds them.

const NO_ANSWER = '传感器没有应答，请检查连接或重启传感器后重试。';
const LINK_GONE = '传感器连接已断开，请重新连接后重试。';
const SETUP_FAILED = '传感器初始化失败，请重新插拔或重启传感器后重试。';

// A sentence of the program's own: Chinese, with no command names or codes in it (units and
// short names such as Hz, pH or USB are words of the sentence).
const plainSentence = (text: string) => /[\u4e00-\u9fff]/.test(text) && !/_|[A-Za-z]{4,}/.test(text);

export function plainConnectFailure(error: string): string {
  const text = error.trim();
  if (/timeout|超时/i.test(text)) return NO_ANSWER;
  if (/disconnected|已断开|manual reconnect/i.test(text)) return LINK_GONE;
  if (text && plainSentence(text)) return text;
  return SETUP_FAILED;
}

// "{card name}：{sentence}", the internals written to the log under the given tag.
export function connectFailureLine(tag: string, cardName: string, deviceId: string, error: string): string {
  console.warn(tag, { deviceId, error });
  return `${cardName}：${plainConnectFailure(error)}`;
}

// The Bluetooth link's own codes for a connect that did not succeed.
const BLE_CONNECT_TEXTS: Record<string, string> = {
  connect_already_in_progress: '该传感器正在连接中，请稍候。',
  device_not_found_in_cache: '没有找到该传感器，请让它靠近电脑、重新扫描后再试。',
  device_meta_not_found: '没有找到该传感器，请让它靠近电脑、重新扫描后再试。',
  connection_failed: '无法连接该传感器，请让它靠近电脑后重试。',
  notify_char_not_found: '该传感器没有提供数据通道，请重启传感器后重试。',
};

// A connect's error, line by line: "{name}: {code}" keeps the name ahead of the sentence.
export function plainBleConnectError(error: string): string {
  return error
    .split('\n')
    .map((line) => {
      const m = /^(.+?):\s*([a-z_]+)$/.exec(line.trim());
      const code = m ? m[2] : line.trim();
      // the window's own time-out ("蓝牙连接 超时（25s）") already says what happened
      const text = BLE_CONNECT_TEXTS[code] ?? (plainSentence(code) ? code : plainConnectFailure(code));
      return m ? `${m[1]}：${text}` : text;
    })
    .join('\n');
}
