// The npm packages whose code the client bundle holds, with their licences, written next to the
// build stamp (../build/web-client-packages.json, outside dist, so the bundle stays the document,
// one script and one stylesheet). The Debian package's copyright file is generated from it, so it
// lists exactly what the executable embeds.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, sep } from "node:path";
import type { Plugin } from "vite";

export interface bundled_package {
  name: string;
  version: string;
  license: string;
  // The package's licence file, verbatim ("" when it ships none).
  license_text: string;
}

interface package_json {
  name?: string;
  version?: string;
  license?: string;
}

// node_modules/a/..., node_modules/@s/b/... -> the package's directory, for any module id.
function package_dir(id: string): string | undefined {
  const marker = `${sep}node_modules${sep}`;
  const at = id.lastIndexOf(marker);
  if (at < 0) return undefined;
  const rest = id.slice(at + marker.length).split(sep);
  const depth = rest[0]?.startsWith("@") ? 2 : 1;
  if (rest.length <= depth) return undefined;
  return id.slice(0, at + marker.length) + rest.slice(0, depth).join(sep);
}

function license_text(dir: string): string {
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  return file ? readFileSync(join(dir, file), "utf8") : "";
}

export function bundled_packages(output: string): Plugin {
  return {
    name: "orlendis-bundled-packages",
    apply: "build",
    generateBundle(_options, bundle) {
      const dirs = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type !== "chunk") continue;
        for (const [id, module] of Object.entries(item.modules)) {
          // A module tree-shaken to nothing puts no code in the bundle.
          if (module.renderedLength === 0) continue;
          const dir = package_dir(id.replace(/^\0/, "").split("?")[0] ?? id);
          if (dir) dirs.add(dir);
        }
      }
      const packages: bundled_package[] = [...dirs].map((dir) => {
        const meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as package_json;
        return {
          name: meta.name ?? dir,
          version: meta.version ?? "",
          license: meta.license ?? "",
          license_text: license_text(dir),
        };
      });
      packages.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      mkdirSync(dirname(output), { recursive: true });
      writeFileSync(output, JSON.stringify(packages, null, 2) + "\n");
    },
  };
}
