// Locates the three files of the build output.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

export const webDir = fileURLToPath(new URL("../..", import.meta.url));
export const distDir = join(webDir, "dist");

/** Every file under `dir`, as sorted paths relative to it with "/" separators. */
export function listFiles(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)).split("\\").join("/"))
    .sort();
}

export interface DistFiles {
  script: string;
  stylesheet: string;
}

/** The script's and stylesheet's paths under `dir`, failing unless the output is the three files. */
export function distFiles(dir = distDir): DistFiles {
  const files = listFiles(dir);
  const script = files.find((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(f));
  const stylesheet = files.find((f) => /^assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(f));
  if (script === undefined || stylesheet === undefined || files.length !== 3) {
    throw new Error(`unexpected build output: ${files.join(", ")}`);
  }
  return { script, stylesheet };
}

export function readDist(path: string, dir = distDir): string {
  return readFileSync(join(dir, path), "utf8");
}
