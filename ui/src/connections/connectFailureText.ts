// What a teacher reads when a module could not be set up after it connected: one plain
// sentence per module under the name on its card. The command and its time-out stay in the
// runtime log, where whoever looks into the link finds them.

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
