import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// The bridge module over a fetch that answers `status` and `body`.
async function webBridge(status: number, body: string) {
  const seen: { url: string; init: RequestInit }[] = [];
  vi.stubGlobal("location", { hash: "#token=abc123" });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    return new Response(body, { status });
  });
  const bridge = await import("./bridge");
  return { bridge, seen };
}

describe("web transport", () => {
  it("posts the arguments in order with the page's token and resolves with the result", async () => {
    const { bridge, seen } = await webBridge(200, '{"result":["a.sql"]}');
    await expect(bridge.UpdateSavedQuery("w1", "a.sql", null, "b", "SELECT 1")).resolves.toEqual(["a.sql"]);
    expect(seen[0].url).toBe("/bridge/UpdateSavedQuery");
    expect(seen[0].init.method).toBe("POST");
    expect((seen[0].init.headers as Record<string, string>)["X-Morvane-Token"]).toBe("abc123");
    expect(JSON.parse(seen[0].init.body as string)).toEqual(["w1", "a.sql", null, "b", "SELECT 1"]);
  });

  it.each([
    { status: 200, body: '{"error":"cannot delete the default workspace"}', message: "cannot delete the default workspace" },
    { status: 401, body: '{"error":"invalid token"}', message: "invalid token" },
    { status: 500, body: "<html>oops</html>", message: "bridge call failed with status 500" },
    { status: 200, body: '{"result":[{"rows":[[1,"a"],[2,', message: "bridge answer incomplete" },
    { status: 200, body: "[1]", message: "bridge answer incomplete: no result" },
    // What the page reads when the answer is longer than a script text can be.
    { status: 200, body: "", message: "bridge answer empty (status 200)" },
    { status: 200, body: '{"results":[]}', message: "bridge answer incomplete: no result" },
    { status: 201, body: '{"result":null}', message: "bridge call failed with status 201" },
    { status: 502, body: "", message: "bridge answer empty (status 502)" },
  ])("rejects with a clear message ($status, $body)", async ({ status, body, message }) => {
    const { bridge } = await webBridge(status, body);
    const failure = bridge.RunQuery("s1", "SELECT 1");
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(message);
  });

  it("a body that cannot be read rejects", async () => {
    vi.stubGlobal("location", { hash: "#token=abc123" });
    vi.stubGlobal("fetch", async () => ({
      status: 200,
      text: async () => {
        throw new TypeError("body stream already read");
      },
    }));
    const bridge = await import("./bridge");
    await expect(bridge.FetchRows("s1", "h", 0, 1000)).rejects.toThrow(
      "bridge answer unreadable (status 200): body stream already read",
    );
  });

  it("sends the result calls' arguments in their order", async () => {
    const { bridge, seen } = await webBridge(200, '{"result":[[1,"9007199254740993"]]}');
    await expect(bridge.FetchRows("s1", "h1", 1000, 1000)).resolves.toEqual([[1, "9007199254740993"]]);
    await bridge.ExportResult("s1", "h1", "csv", "t", "q1.csv");
    await bridge.CopyResult("s1", "h1", "tsv", "t", { row_start: 0, row_end: 2, col_start: 1, col_end: 1 });
    await bridge.CopyResult("s1", "h1", "json", "t", null);
    expect(seen.map((s) => [s.url, JSON.parse(s.init.body as string)])).toEqual([
      ["/bridge/FetchRows", ["s1", "h1", 1000, 1000]],
      ["/bridge/ExportResult", ["s1", "h1", "csv", "t", "q1.csv"]],
      ["/bridge/CopyResult", ["s1", "h1", "tsv", "t", { row_start: 0, row_end: 2, col_start: 1, col_end: 1 }]],
      ["/bridge/CopyResult", ["s1", "h1", "json", "t", null]],
    ]);
  });

  it("a result of nothing resolves with null; window calls go to /window/", async () => {
    const { bridge, seen } = await webBridge(200, '{"result":null}');
    await expect(bridge.CloseSession("s1")).resolves.toBeNull();
    await bridge.WindowMinimise();
    expect(seen.map((s) => s.url)).toEqual(["/bridge/CloseSession", "/window/WindowMinimise"]);
    expect(seen[1].init.body).toBe("[]");
  });
});

describe("desktop transport", () => {
  it("uses the injected bridge and turns a rejection text into an Error", async () => {
    const calls: unknown[][] = [];
    vi.stubGlobal("window", {
      morvane: {
        call: async (method: string, args: unknown[]) => {
          calls.push([method, args]);
          if (method === "DropTable") throw "table not found";
          return { session_id: "s" };
        },
        window: { Environment: async () => ({ platform: "darwin" }) },
      },
    });
    const bridge = await import("./bridge");
    await expect(bridge.NewQueryTab("c1", "shop")).resolves.toEqual({ session_id: "s" });
    await expect(bridge.DropTable("c1", "shop", "t")).rejects.toThrow("table not found");
    await expect(bridge.Environment()).resolves.toEqual({ platform: "darwin" });
    expect(calls).toEqual([
      ["NewQueryTab", ["c1", "shop"]],
      ["DropTable", ["c1", "shop", "t"]],
    ]);
  });
});
