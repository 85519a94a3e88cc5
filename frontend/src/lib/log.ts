// The interface's one way to the developer console. Tests silence it (or
// collect what it says) with setLogSink instead of spying on console.
export interface LogSink {
  info(message: string, ...details: unknown[]): void;
  error(message: string, ...details: unknown[]): void;
}

const consoleSink: LogSink = {
  info: (m, ...d) => console.info(m, ...d),
  error: (m, ...d) => console.error(m, ...d),
};

let sink: LogSink = consoleSink;

export function setLogSink(next: LogSink | null): void {
  sink = next ?? consoleSink;
}

export const log: LogSink = {
  info: (m, ...d) => sink.info(m, ...d),
  error: (m, ...d) => sink.error(m, ...d),
};
