// The settings dialog and the colour themes in a real Chromium over web
// mode: every change lands in settings.json at once and comes back after a
// restart.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, onPage, readSettings, scratchDir, server, settingsFile } from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";

const isDark = (page: Page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
const dialog = (page: Page) => page.getByTestId("settings-dialog");

async function openSettings(page: Page) {
  await page.getByRole("button", { name: "Settings" }).click();
  await dialog(page).waitFor();
}

// What the Query Editor page shows, control by control.
async function editorPage(page: Page) {
  const d = dialog(page);
  return {
    fontSize: await d.getByTestId("font-size-value").textContent(),
    theme: (await d.getByTestId("editor-theme").textContent())?.trim(),
    tabSize: (await d.getByTestId("tab-size").textContent())?.trim(),
    autocomplete: await d.getByRole("checkbox", { name: "Enable Autocomplete" }).getAttribute("aria-checked"),
    wordWrap: await d.getByRole("checkbox", { name: "Wrap Long Lines (Word Wrap)" }).getAttribute("aria-checked"),
  };
}

const defaultsShown = {
  fontSize: "12px", theme: "Default (App Theme)", tabSize: "4 Spaces", autocomplete: "true", wordWrap: "true",
};

// The preview paints in the theme the user chose, not in the interface's
// colours: axe judges everything else.
const a11y = (page: Page) =>
  expectNoSeriousA11y(page, { include: "[data-testid=settings-dialog]", exclude: "[data-testid=theme-preview]" });

describe("settings", () => {
  it("saves every change at once, keeps the dark theme over a restart, and the preview follows the editor theme", async () => {
    const configHome = scratchDir("morvane-e2e-config-");
    let web = await server({ configHome });
    const b = await browser();

    await onPage("settings-change", b, web.url, async (page) => {
      await openSettings(page);
      expect(await dialog(page).getByTestId("theme-system").getAttribute("aria-pressed")).toBe("true");
      await a11y(page);

      await dialog(page).getByTestId("theme-dark").click();
      await expect.poll(() => isDark(page)).toBe(true);
      expect(readSettings(web).appearance).toEqual({ theme: "dark", sidebar_collapsed: false });

      await dialog(page).getByRole("button", { name: "Query Editor" }).click();
      expect(await editorPage(page)).toEqual(defaultsShown);
      await a11y(page);

      // Monokai paints the preview dark while the dialog keeps the
      // interface's colours.
      const dialogBackground = await dialog(page).evaluate((el) => getComputedStyle(el).backgroundColor);
      await dialog(page).getByTestId("editor-theme").click();
      await page.getByRole("option", { name: "Monokai (Dark)" }).click();
      const preview = dialog(page).getByTestId("theme-preview");
      await expect.poll(() => preview.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(39, 40, 34)");
      expect(await preview.getByTestId("theme-preview-code").getByText("SELECT", { exact: true }).evaluate((el) => getComputedStyle(el).color)).toBe("rgb(249, 38, 114)");
      expect(await dialog(page).evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(dialogBackground);
      expect(readSettings(web).editor.editor_theme).toBe("monokai");

      // The slider by keyboard stops at 10 and 22; each step is saved.
      const code = dialog(page).getByTestId("theme-preview-code");
      await dialog(page).getByRole("slider").focus();
      await page.keyboard.press("End");
      await expect.poll(() => dialog(page).getByTestId("font-size-value").textContent()).toBe("22px");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Home");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowRight");
      await expect.poll(() => readSettings(web).editor.font_size).toBe(11);
      expect(await dialog(page).getByTestId("font-size-value").textContent()).toBe("11px");
      expect(await code.evaluate((el) => getComputedStyle(el).fontSize)).toBe("11px");
      expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--editor-font-size"))).toBe("11px");

      await dialog(page).getByTestId("tab-size").click();
      await page.getByRole("option", { name: "2 Spaces" }).click();
      await dialog(page).getByRole("checkbox", { name: "Wrap Long Lines (Word Wrap)" }).click();
      await dialog(page).getByText("Enable Autocomplete").click();
      await expect.poll(() => readSettings(web).editor).toEqual({
        font_size: 11, tab_size: 2, word_wrap: false, auto_autocomplete: false, editor_theme: "monokai",
      });
      expect(await code.evaluate((el) => getComputedStyle(el).whiteSpace)).toBe("pre");
      // Nothing else changed on the way.
      expect(readSettings(web).appearance).toEqual({ theme: "dark", sidebar_collapsed: false });

      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });
    });

    await web.stop();
    web = await server({ configHome });
    await onPage("settings-restart", b, web.url, async (page) => {
      await expect.poll(() => isDark(page)).toBe(true);
      await openSettings(page);
      // The dialog always opens on its Appearance page.
      expect(await dialog(page).getByTestId("theme-dark").getAttribute("aria-pressed")).toBe("true");
      await dialog(page).getByRole("button", { name: "Query Editor" }).click();
      expect(await editorPage(page)).toEqual({
        fontSize: "11px", theme: "Monokai (Dark)", tabSize: "2 Spaces", autocomplete: "false", wordWrap: "false",
      });
      await a11y(page);
    });
  });

  it("System follows the system's colour scheme as it changes; a chosen theme stops following", async () => {
    const web = await server();
    await onPage("settings-system", await browser(), web.url, async (page) => {
      await expect.poll(() => readSettings(web).appearance.theme).toBe("system");
      expect(await isDark(page)).toBe(false);
      await page.emulateMedia({ colorScheme: "dark" });
      await expect.poll(() => isDark(page)).toBe(true);
      await page.emulateMedia({ colorScheme: "light" });
      await expect.poll(() => isDark(page)).toBe(false);

      await openSettings(page);
      await dialog(page).getByTestId("theme-light").click();
      await expect.poll(() => readSettings(web).appearance.theme).toBe("light");
      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForTimeout(200);
      expect(await isDark(page)).toBe(false);
      await dialog(page).getByTestId("theme-system").click();
      await expect.poll(() => isDark(page)).toBe(true);
    });
  });

  it("a settings file written by hand: wrong types give the defaults, odd values show as the editor uses them", async () => {
    const configHome = scratchDir("morvane-e2e-config-");
    mkdirSync(join(configHome, "Morvane"), { recursive: true });
    const file = join(configHome, "Morvane", "settings.json");
    writeFileSync(file, '{"appearance": {"theme": 5}, "editor": {"font_size": "big", "word_wrap": "yes"}}');
    const b = await browser();
    let web = await server({ configHome });
    expect(settingsFile(web)).toBe(file);

    await onPage("settings-wrong-types", b, web.url, async (page) => {
      await openSettings(page);
      expect(await dialog(page).getByTestId("theme-system").getAttribute("aria-pressed")).toBe("true");
      await dialog(page).getByRole("button", { name: "Query Editor" }).click();
      expect(await editorPage(page)).toEqual(defaultsShown);
      expect(readSettings(web)).toEqual({
        appearance: { theme: "system", sidebar_collapsed: false },
        editor: { font_size: 12, tab_size: 4, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
      });
    });

    await web.stop();
    // Right types, values no control offers.
    writeFileSync(file, '{"appearance": {"theme": "sepia"}, "editor": {"font_size": 0, "tab_size": 3, "editor_theme": "neon"}}');
    web = await server({ configHome });
    await onPage("settings-odd-values", b, web.url, async (page) => {
      await openSettings(page);
      expect(await dialog(page).getByTestId("theme-system").getAttribute("aria-pressed")).toBe("true");
      await dialog(page).getByRole("button", { name: "Query Editor" }).click();
      expect(await editorPage(page)).toEqual({
        fontSize: "12px", theme: "Default (App Theme)", tabSize: "3 Spaces", autocomplete: "false", wordWrap: "false",
      });
      // Loading corrects nothing, and a change of one field leaves the others as stored.
      expect(readSettings(web).editor.tab_size).toBe(3);
      await dialog(page).getByRole("checkbox", { name: "Wrap Long Lines (Word Wrap)" }).click();
      await expect.poll(() => readSettings(web).editor.word_wrap).toBe(true);
      expect(readSettings(web).editor).toMatchObject({ font_size: 0, tab_size: 3, editor_theme: "neon" });
    });
  });
});
