import { describe, expect, it } from "vitest";
import type { Settings } from "../types";
import { deferred, freshApp, settle } from "./test-helpers";

const defaults = (): Settings => ({
  appearance: { theme: "system", sidebar_collapsed: true },
  editor: { font_size: 12, tab_size: 4, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
});

describe("updateSettings", () => {
  it("sends one save at a time, each on top of the last, so the newest value is the one kept", async () => {
    const answers: ReturnType<typeof deferred<Settings>>[] = [];
    const app = await freshApp({
      GetSettings: defaults,
      SaveSettings: (s: Settings) => {
        const answer = deferred<Settings>();
        answers.push(answer);
        return answer.promise.then(() => s);
      },
    });
    await app.settings.loadSettings();
    // A slider dragged over three steps, and a theme chosen meanwhile.
    const steps = [13, 14, 15].map((size) =>
      app.settings.updateSettings((s) => {
        s.editor!.font_size = size;
      }),
    );
    const theme = app.settings.updateSettings((s) => {
      s.appearance.theme = "dark";
    });
    await settle();
    expect(app.callsOf("SaveSettings")).toHaveLength(1);
    answers[0].resolve(defaults());
    await settle();
    // The steps between are never sent; the last one carries everything.
    expect(app.callsOf("SaveSettings").map(([s]) => [(s as Settings).editor!.font_size, (s as Settings).appearance.theme])).toEqual([
      [13, "system"],
      [15, "dark"],
    ]);
    answers[1].resolve(defaults());
    await Promise.all([...steps, theme]);
    expect(app.settings.settings.current).toEqual({
      appearance: { theme: "dark", sidebar_collapsed: true },
      editor: { font_size: 15, tab_size: 4, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
    });
  });
});
