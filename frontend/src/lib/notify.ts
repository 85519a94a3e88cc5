// Toasts, reached through a sink so that stores stay free of components: the
// shell plugs in the toast component; until then (and in unit tests) a toast
// goes to the console.
export interface ToastOptions {
  description?: string;
  action?: { label: string; onClick: () => void };
  // The action's button on a full-width row of its own under the text.
  actionBelow?: boolean;
  // Replaces the toast shown under this id (a loading toast's outcome).
  id?: string | number;
}

export interface ToastSink {
  success(message: string, options?: ToastOptions): void;
  error(message: string, options?: ToastOptions): void;
  info(message: string, options?: ToastOptions): void;
  warning(message: string, options?: ToastOptions): void;
  // A toast with a spinner that stays until replaced or dismissed; answers
  // its id. A sink without them writes the message and dismisses nothing.
  loading?(message: string, options?: ToastOptions): string | number;
  dismiss?(id: string | number): void;
}

const consoleSink: ToastSink = {
  success: (m) => console.info("[toast]", m),
  error: (m) => console.warn("[toast]", m),
  info: (m) => console.info("[toast]", m),
  warning: (m) => console.warn("[toast]", m),
  loading: (m) => {
    console.info("[toast]", m);
    return 0;
  },
  dismiss: () => {},
};

let sink: ToastSink = consoleSink;

export function setToastSink(next: ToastSink | null): void {
  sink = next ?? consoleSink;
}

export const toast: Required<ToastSink> = {
  success: (m, o) => sink.success(m, o),
  error: (m, o) => sink.error(m, o),
  info: (m, o) => sink.info(m, o),
  warning: (m, o) => sink.warning(m, o),
  loading: (m, o) => (sink.loading ?? consoleSink.loading!)(m, o),
  dismiss: (id) => sink.dismiss?.(id),
};
