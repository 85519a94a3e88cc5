import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Transport } from "$lib/bridge";
import type { SqlFilePreview, SqlFileRun } from "$lib/types";
import type { FileRun, SessionChoice } from "./runFile.svelte";
import { fileName, formatBytes, formatElapsed, progressPercent, summaryText } from "./format";

const run = (over: Partial<SqlFileRun> = {}): SqlFileRun => ({
  id: "r1", session_id: "s1", path: "/home/me/dumps/sakila.sql", state: "running", statements: 0,
  bytes_done: 0, bytes_total: 1000, rows_affected: 0, error_count: 0, errors: [], error: "", elapsed_ms: 0,
  ...over,
});

describe("texts", () => {
  it.each([
    [0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1536, "1.5 KB"], [12.5 * 1024 * 1024, "12.5 MB"],
    [1.07 * 1024 ** 3, "1.07 GB"], [512 * 1024 ** 2, "512 MB"],
  ])("%d bytes read as %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [run({ bytes_done: 250 }), 25], [run({ bytes_done: 999 }), 99], [run({ bytes_done: 2000 }), 100],
    [run({ bytes_total: 0 }), 0], [run({ state: "stopped", bytes_done: 10 }), 100],
  ])("progress %#", (r, percent) => expect(progressPercent(r)).toBe(percent));

  it.each([[850, "850 ms"], [12_340, "12.3 s"], [245_000, "4 min 05 s"]])("%d ms reads as %s", (ms, text) =>
    expect(formatElapsed(ms)).toBe(text));

  it("summary and file names", () => {
    expect(summaryText(run({ statements: 1204, rows_affected: 1, error_count: 2 }))).toBe(
      "1,204 statements, 1 row affected, 2 errors");
    expect(fileName("C:\\dumps\\shop.sql")).toBe("shop.sql");
    expect(fileName("/tmp/a b.sql")).toBe("a b.sql");
  });
});

// Fresh modules per test compile slowly on a busy machine.
describe("runSqlFile", { timeout: 30_000 }, () => {
  const toasts: { kind: string; message: string; description?: string }[] = [];
  let answers: Record<string, (...args: any[]) => unknown>;
  let calls: { method: string; args: unknown[] }[];

  let loaded: Awaited<ReturnType<typeof importModules>>;

  beforeEach(async () => {
    vi.resetModules();
    toasts.length = 0;
    calls = [];
    const bridge = await import("$lib/bridge");
    (await import("$lib/log")).setLogSink({ info: () => {}, error: () => {} });
    const sink = (kind: string) => (message: string, o?: { description?: string }) =>
      toasts.push({ kind, message, description: o?.description });
    (await import("$lib/notify")).setToastSink({
      success: sink("success"), error: sink("error"), info: sink("info"), warning: sink("warning"),
    });
    const transport: Transport = {
      call: async (method, args) => {
        calls.push({ method, args });
        const answer = answers[method];
        if (!answer) throw new Error(`unexpected call ${method}`);
        return answer(...args);
      },
      window: async () => null,
    };
    bridge.setTransport(transport);
    // Loaded before the clock is faked: module loading waits on real timers.
    loaded = await importModules();
    vi.useFakeTimers();
  }, 30_000);

  afterEach(() => vi.useRealTimers());

  // The module of this test, with a dialog that stays open until closed.
  async function importModules() {
    const module = await import("./runFile.svelte");
    const shown: { file: FileRun; close: () => void }[] = [];
    const previews: SqlFilePreview[] = [];
    const confirm = { answer: true };
    const runSqlFile = (session: SessionChoice) =>
      module.startSqlFile(
        session,
        (file) => new Promise<void>((close) => shown.push({ file, close })),
        async (preview) => (previews.push(preview), confirm.answer),
      );
    return { runSqlFile, shown, previews, confirm };
  }
  const load = async () => loaded;
  const preview = (path: string): SqlFilePreview => ({ path, bytes: 20, head: "DROP DATABASE shop;\n", truncated: false });

  it("shows the file before it runs; Cancel runs nothing, and a file that cannot be read is told", async () => {
    answers = { OpenSqlFileDialog: () => "/tmp/dump.sql", PreviewSqlFile: preview };
    const { runSqlFile, previews, confirm, shown } = await load();
    confirm.answer = false;
    const made: string[] = [];
    expect(await runSqlFile(async () => (made.push("s2"), "s2"))).toBeNull();
    expect(previews).toEqual([preview("/tmp/dump.sql")]);
    expect(calls.map((c) => c.method)).toEqual(["OpenSqlFileDialog", "PreviewSqlFile"]);
    expect(made).toEqual([]);
    expect(shown).toEqual([]);
    confirm.answer = true;

    answers.PreviewSqlFile = () => { throw new Error("failed to open file: Permission denied"); };
    expect(await runSqlFile("s1")).toBeNull();
    expect(toasts).toEqual([{ kind: "error", message: "Failed to open file: failed to open file: Permission denied", description: undefined }]);
    expect(calls.map((c) => c.method)).not.toContain("RunSqlFile");
  });

  it("does nothing when the file dialog is cancelled", async () => {
    answers = { OpenSqlFileDialog: () => "" };
    const { runSqlFile, shown } = await load();
    expect(await runSqlFile("s1")).toBeNull();
    expect(calls.map((c) => c.method)).toEqual(["OpenSqlFileDialog"]);
    expect(shown).toEqual([]);
  });

  it("makes the session it runs on only once a file is chosen", async () => {
    const made: string[] = [];
    const makeSession = async () => (made.push("s7"), "s7");
    answers = { OpenSqlFileDialog: () => "" };
    const { runSqlFile } = await load();
    expect(await runSqlFile(makeSession)).toBeNull();
    expect(made).toEqual([]);

    answers = { OpenSqlFileDialog: () => "/tmp/x.sql", PreviewSqlFile: preview, RunSqlFile: (session: string, path: string) => run({ session_id: session, path, state: "done" }) };
    expect((await runSqlFile(makeSession))?.run.session_id).toBe("s7");
    expect(calls.at(-1)).toEqual({ method: "RunSqlFile", args: ["s7", "/tmp/x.sql"] });
    // No session could be made (its failure was told where it was made).
    calls = [];
    expect(await runSqlFile(async () => "")).toBeNull();
    expect(calls.map((c) => c.method)).toEqual(["OpenSqlFileDialog", "PreviewSqlFile"]);
  });

  it("tells a file that cannot start in an error toast", async () => {
    answers = {
      OpenSqlFileDialog: () => "/tmp/x.sql",
      PreviewSqlFile: preview,
      RunSqlFile: () => { throw new Error("failed to open file: Permission denied"); },
    };
    const { runSqlFile, shown } = await load();
    expect(await runSqlFile("s1")).toBeNull();
    expect(toasts).toEqual([{ kind: "error", message: "Failed to run SQL file: failed to open file: Permission denied", description: undefined }]);
    expect(shown).toEqual([]);
  });

  it("polls the run until it ends and shows it in the dialog", async () => {
    const records = [run({ statements: 3, bytes_done: 400 }), run({ state: "done", statements: 7, bytes_done: 1000, rows_affected: 5 })];
    answers = {
      OpenSqlFileDialog: () => "/tmp/x.sql",
      PreviewSqlFile: preview,
      RunSqlFile: (session: string, path: string) => run({ session_id: session, path }),
      GetSqlFileRun: () => records.shift(),
    };
    const { runSqlFile, shown } = await load();
    const file = (await runSqlFile("s9"))!;
    expect(calls[2]).toEqual({ method: "RunSqlFile", args: ["s9", "/tmp/x.sql"] });
    expect(shown).toHaveLength(1);
    expect(shown[0].file).toBe(file);
    await vi.advanceTimersByTimeAsync(250);
    expect(file.run.statements).toBe(3);
    expect(file.running).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(await file.ended).toMatchObject({ state: "done", rows_affected: 5 });
    // Ended: no more polling, and no toast while the dialog shows the summary.
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.filter((c) => c.method === "GetSqlFileRun")).toHaveLength(2);
    expect(toasts).toEqual([]);
  });

  it("stops on request, and tells the end in a toast once the dialog is closed", async () => {
    let state: SqlFileRun = run({ statements: 1 });
    answers = {
      OpenSqlFileDialog: () => "/tmp/dumps/big.sql",
      PreviewSqlFile: preview,
      RunSqlFile: () => run({ path: "/tmp/dumps/big.sql" }),
      GetSqlFileRun: () => state,
      StopSqlFile: () => {
        state = run({ path: "/tmp/dumps/big.sql", state: "stopped", statements: 2, error_count: 1,
                      errors: [{ line: 2, statement: "SELECT sleep(100);", error: "query cancelled" }] });
        return null;
      },
    };
    const { runSqlFile, shown } = await load();
    const file = (await runSqlFile("s1"))!;
    await vi.advanceTimersByTimeAsync(250);
    await file.stop();
    expect(file.stopping).toBe(true);
    expect(calls.filter((c) => c.method === "StopSqlFile")).toEqual([{ method: "StopSqlFile", args: ["r1"] }]);
    shown[0].close();
    await vi.advanceTimersByTimeAsync(250);
    expect((await file.ended).state).toBe("stopped");
    expect(toasts).toEqual([
      { kind: "error", message: "big.sql: stopped", description: "2 statements, 0 rows affected, 1 error" },
    ]);
  });
});
