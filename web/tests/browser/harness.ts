// A small HTTP server for the built client: it serves dist/ as the origin's root and hands every
// /api/v1/ request to the test, and a Chromium from PATH driven by playwright-core.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { chromium, type Browser } from "playwright-core";
import { distDir, distFiles } from "../dist/dist_files";

export interface ApiRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: string;
}

/** An answer from the test: status, headers and body, or "drop" to close the connection unanswered. */
export type ApiAnswer =
  { status: number; headers?: Record<string, string>; body?: string } | "drop";
export type ApiHandler = (request: ApiRequest) => ApiAnswer | Promise<ApiAnswer>;

const TYPES: Record<string, string> = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
};

export class ClientServer {
  readonly requests: ApiRequest[] = [];
  handler: ApiHandler = () => ({ status: 404 });
  private readonly server: Server;
  private readonly files: Map<string, Buffer>;

  private constructor() {
    const { script, stylesheet } = distFiles();
    this.files = new Map(
      ["index.html", script, stylesheet].map((f) => ["/" + f, readFileSync(join(distDir, f))]),
    );
    this.server = createServer((req, res) => {
      void this.serve(req, res);
    });
  }

  static async start(): Promise<ClientServer> {
    const s = new ClientServer();
    await new Promise<void>((resolve) => s.server.listen(0, "127.0.0.1", resolve));
    return s;
  }

  get origin(): string {
    return `http://127.0.0.1:${String((this.server.address() as AddressInfo).port)}`;
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  apiSent(): string[] {
    return this.requests.map((r) => `${r.method} ${r.path}`);
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const path = (req.url ?? "/").split("?")[0] ?? "/";
    if (path.startsWith("/api/v1/")) {
      const chunks: Buffer[] = [];
      for await (const chunk of req) chunks.push(chunk as Buffer);
      const request = {
        method: req.method ?? "",
        path,
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      this.requests.push(request);
      const answer = await this.handler(request);
      if (answer === "drop") {
        req.socket.destroy();
        return;
      }
      res.writeHead(answer.status, answer.headers ?? {});
      res.end(answer.body ?? "");
      return;
    }
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const file = this.files.get(path) ?? this.files.get("/index.html");
    const name = this.files.has(path) ? path : "/index.html";
    res.writeHead(200, { "Content-Type": TYPES[name.split(".").pop() ?? ""] ?? "text/html" });
    res.end(file);
  }
}

/** Debian's chromium, found on PATH; never a downloaded browser. */
export function launchChromium(): Promise<Browser> {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], {
    encoding: "utf8",
  }).trim();
  return chromium.launch({ executablePath });
}

export const json = (status: number, body: unknown, headers: Record<string, string> = {}) => ({
  status,
  headers: { "Content-Type": "application/json", ...headers },
  body: JSON.stringify(body),
});
