// Toasts, reached through a sink so that stores stay free of components: the
// shell plugs in the toast component; until then (and in unit tests) a toast
// goes to the console.
export interface ToastOptions {
  description?: string;
  action?: { label: string; onClick: () => void };
}

export interface ToastSink {
  success(message: string, options?: ToastOptions): void;
  error(message: string, options?: ToastOptions): void;
  info(message: string, options?: ToastOptions): void;
  warning(message: string, options?: ToastOptions): void;
}

const consoleSink: ToastSink = {
  success: (m) => console.info("[toast]", m),
  error: (m) => console.warn("[toast]", m),
  info: (m) => console.info("[toast]", m),
  warning: (m) => console.warn("[toast]", m),
};

let sink: ToastSink = consoleSink;

export function setToastSink(next: ToastSink | null): void {
  sink = next ?? consoleSink;
}

export const toast: ToastSink = {
  success: (m, o) => sink.success(m, o),
  error: (m, o) => sink.error(m, o),
  info: (m, o) => sink.info(m, o),
  warning: (m, o) => sink.warning(m, o),
};
