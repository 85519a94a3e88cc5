import { describe, expect, it } from "vitest";
import { freshApp } from "./test-helpers";

describe("dialogs", () => {
  it("a stacked dialog answers its caller once, and leaves the stack", async () => {
    const { dialogs } = await freshApp();
    const asked = dialogs.confirm({ title: "Drop table", description: "Drop orders?" });
    const other = dialogs.confirm({ title: "Second", description: "" });
    expect(dialogs.dialogs.stack.map((d) => d.props.title)).toEqual(["Drop table", "Second"]);
    const [first, second] = dialogs.dialogs.stack;
    (first.props.close as (r: boolean) => void)(true);
    (first.props.close as (r: boolean) => void)(false);
    // Dismissed without an answer counts as no.
    (second.props.close as () => void)();
    expect(await asked).toBe(true);
    expect(await other).toBe(false);
    expect(dialogs.dialogs.stack).toEqual([]);
  });

  it("the application's dialogs open with what they show and close by name", async () => {
    const { dialogs, connections } = await freshApp();
    connections.openEditConnectionDialog("c1");
    expect(dialogs.dialogs.connection).toEqual({ editId: "c1" });
    dialogs.closeDialog("connection");
    expect(dialogs.dialogs.connection).toBeNull();
    dialogs.openDialog.settings();
    expect(dialogs.dialogs.settings).toEqual({ page: "appearance" });
  });
});
