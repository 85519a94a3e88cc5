// Draws the program's icon at each size the hicolor theme keeps, from the
// SVG, in Chromium (as the browser tests start it):
//   node packaging/icons/render.mjs
// The PNG files are kept in the repository; run this after changing the SVG.
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../frontend/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const name = "org.morvane.Morvane";
const svg = readFileSync(join(here, `${name}.svg`)).toString("base64");
const sizes = [16, 22, 24, 32, 48, 64, 128, 256, 512];

const browser = await launchBrowser();
const page = await browser.context.newPage();
for (const size of sizes) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<body style="margin:0;background:transparent">` +
      `<img style="display:block" width="${size}" height="${size}" src="data:image/svg+xml;base64,${svg}"></body>`,
  );
  await page.locator("img").evaluate((img) => img.decode());
  const dir = join(here, "hicolor", `${size}x${size}`, "apps");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), omitBackground: true });
}
await browser.close();
