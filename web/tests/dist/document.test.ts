import { JSDOM } from "jsdom";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Plugin } from "vite";
import { afterAll, describe, expect, it } from "vitest";
import { distDir, distFiles, listFiles, readDist, webDir } from "./dist_files";

// The stylesheet as it must come out of the build, rule by rule.
const RULES: [string, string][] = [
  [
    ":root",
    "font-family:Inter,ui-sans-serif,system-ui,sans-serif;color:#182238;background:#f5f7fb;font-synthesis:none;text-rendering:optimizeLegibility",
  ],
  ["body", "margin:0;min-width:320px"],
  ["main", "max-width:820px;margin:8vh auto;padding:32px"],
  [
    ".panel",
    "background:#fff;border:1px solid #e1e7f0;border-radius:16px;box-shadow:0 12px 40px #1822380d",
  ],
  [".narrow", "max-width:460px"],
  [".header", "display:flex;justify-content:space-between;align-items:center;gap:16px"],
  [
    ".eyebrow",
    "color:#526789;font-size:.8rem;font-weight:700;letter-spacing:.08em;text-transform:uppercase",
  ],
  ["h1,h2,h3", "margin-top:.35em"],
  ["form", "display:grid;gap:18px;margin-top:28px"],
  ["label", "display:grid;gap:8px;font-weight:600"],
  [
    "input",
    "box-sizing:border-box;width:100%;border:1px solid #b9c4d5;border-radius:8px;padding:11px 12px;font:inherit",
  ],
  [
    "button",
    "border:0;border-radius:8px;background:#2455b5;color:#fff;padding:11px 16px;font:inherit;font-weight:700;cursor:pointer",
  ],
  ["button:disabled", "opacity:.55;cursor:wait"],
  ["button.secondary", "background:#edf1f7;color:#243650"],
  [".company-name", "font-size:1.25rem;font-weight:700"],
  ["pre", "overflow-x:auto;background:#f5f7fb;border-radius:8px;padding:16px"],
  ["[role=alert]", "color:#a32828"],
];

// What follows the seventeen rules: the client's own focus ring (the engine's is too faint), no ring
// where script puts the focus, the look for a desktop set to dark, and the screen just left kept out
// of sight.
const AFTER_THE_LOOK =
  ":focus-visible{outline:2px solid #182238;outline-offset:2px}" +
  '[tabindex="-1"]:focus{outline:none}' +
  "@media(prefers-color-scheme:dark){" +
  ":root{color-scheme:dark;color:#e4e9f2;background:#0e1420}" +
  ".panel{background:#161e2e;border-color:#2a3750;box-shadow:0 12px 40px #00000059}" +
  ".eyebrow{color:#9fb1cf}" +
  "input{background:#0e1420;color:inherit;border-color:#7d8fb0}" +
  "button{background:#3a6fd8}" +
  "button.secondary{background:#263248;color:#dbe3f0}" +
  "pre{background:#0e1420}" +
  "[role=alert]{color:#ff8a8a}" +
  ":focus-visible{outline-color:#e4e9f2}}" +
  ".replaced{position:absolute;left:-10000px;width:1px;height:1px;overflow:hidden}";

describe("build output", () => {
  const { script, stylesheet } = distFiles();

  it("is the three files, with no source maps", () => {
    expect(listFiles(distDir)).toEqual([script, stylesheet, "index.html"].sort());
    expect(readDist(script)).not.toMatch(/sourceMappingURL/);
    expect(readDist(stylesheet)).not.toMatch(/sourceMappingURL/);
  });

  it("has the seventeen rules first, as written, then only the focus ring, the dark variant and the kept screen", () => {
    const css = readDist(stylesheet).replace(/\n$/, "");
    const look = RULES.map(([selector, body]) => `${selector}{${body}}`).join("");
    expect(css.slice(0, look.length)).toBe(look);
    expect(css.slice(look.length)).toBe(AFTER_THE_LOOK);
  });

  it("carries no modulepreload polyfill and no inlined assets", () => {
    const js = readDist(script);
    expect(js).not.toMatch(/relList/);
    expect(js).not.toMatch(/data:(image|font|application)\//);
  });

  it("is the document with its head in order and only the root element in its body", () => {
    const html = readDist("index.html");
    expect(html.startsWith("<!doctype html>\n")).toBe(true);
    const { document } = new JSDOM(html).window;
    expect(document.documentElement.getAttribute("lang")).toBe("ru");

    const head = [...document.head.children].map((el) => [
      el.tagName.toLowerCase(),
      Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
      el.textContent,
    ]);
    expect(head).toEqual([
      ["meta", { charset: "UTF-8" }, ""],
      ["meta", { name: "viewport", content: "width=device-width, initial-scale=1.0" }, ""],
      // The first theme colour whose media matches wins: dark where the desktop is dark.
      [
        "meta",
        { name: "theme-color", content: "#0e1420", media: "(prefers-color-scheme: dark)" },
        "",
      ],
      ["meta", { name: "theme-color", content: "#f5f7fb" }, ""],
      ["title", {}, "Orlendis"],
      ["script", { type: "module", crossorigin: "", src: "/" + script }, ""],
      ["link", { rel: "stylesheet", crossorigin: "", href: "/" + stylesheet }, ""],
    ]);
    // crossorigin is written without a value.
    expect(html).toMatch(/<script type="module" crossorigin src=/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href=/);

    expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');
    expect(document.querySelectorAll("style, [style]")).toHaveLength(0);
  });
});

describe("builds", () => {
  const temp = mkdtempSync(join(tmpdir(), "orlendis-web-build-"));
  afterAll(() => {
    rmSync(temp, { recursive: true, force: true });
  });

  async function buildInto(name: string, plugins: Plugin[] = []): Promise<string> {
    const outDir = join(temp, name);
    // The test runner sets NODE_ENV=test, which would give React's development build.
    const nodeEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    try {
      await build({
        root: webDir,
        mode: "production",
        logLevel: "silent",
        plugins,
        build: { outDir, emptyOutDir: true },
      });
    } finally {
      process.env.NODE_ENV = nodeEnv;
    }
    return outDir;
  }

  function snapshot(dir: string): Record<string, string> {
    return Object.fromEntries(
      listFiles(dir).map((f) => [f, readFileSync(join(dir, f)).toString("base64")]),
    );
  }

  it("are byte-identical, and dist is what the sources build to", async () => {
    const first = snapshot(await buildInto("first"));
    const second = snapshot(await buildInto("second"));
    expect(second).toEqual(first);
    expect(snapshot(distDir)).toEqual(first);
  });

  it("name each file by a hash of its own content", async () => {
    const base = distFiles(await buildInto("base"));
    const changeScript: Plugin = {
      name: "change-script",
      transform: (code, id) => (id.endsWith("/src/main.tsx") ? `${code}\nconsole.info(1);` : null),
    };
    const changed = distFiles(await buildInto("changed", [changeScript]));
    expect(changed.script).not.toBe(base.script);
    expect(changed.stylesheet).toBe(base.stylesheet);

    const changeStyle: Plugin = {
      name: "change-style",
      transform: (code, id) => (id.endsWith("/src/style.css") ? `${code}\nb{color:red}` : null),
    };
    const restyled = distFiles(await buildInto("restyled", [changeStyle]));
    // The script's tag also covers the stylesheet it pulls in, so only the stylesheet's is checked.
    expect(restyled.stylesheet).not.toBe(base.stylesheet);
  });
});
