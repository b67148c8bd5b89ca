// A stand-in for the network at fetch(): records every request exactly as the client made it and
// answers from per-route queues of replies that each test sets up. Answers are real Response objects,
// so body parsing and bodyUsed behave as in a browser.
import { afterEach, beforeEach, expect, vi } from "vitest";

export interface SentRequest {
  method: string;
  path: string;
  headers: Record<string, string> | undefined;
  body: string | undefined;
  credentials: RequestCredentials | undefined;
  /** Every key of the init object, to catch options the client must not set (signal, cache...). */
  initKeys: string[];
  response: Response | undefined;
}

/** A reply is an answer, a refusal (no HTTP answer at all), or a gate the test opens later. */
export type Reply = Response | { reject: unknown } | Gate;

export class Gate {
  private release: ((reply: Response | { reject: unknown }) => void) | undefined;
  readonly promise = new Promise<Response | { reject: unknown }>((resolve) => {
    this.release = resolve;
  });
  open(reply: Response | { reject: unknown }): void {
    this.release?.(reply);
  }
}

export function json(status: number, body: unknown, contentType = "application/json"): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": contentType } });
}

export function text(status: number, body: string, contentType = "text/plain"): Response {
  return new Response(body, { status, headers: { "Content-Type": contentType } });
}

export function empty(status: number, headers: Record<string, string> = {}): Response {
  return new Response(null, { status, headers });
}

/** A refusal without an HTTP answer, as the engine reports a failed connection. */
export function refused(message = "Failed to fetch"): { reject: unknown } {
  return { reject: new TypeError(message) };
}

/** A 2xx answer whose body arrives only when `finish` is called. */
export function slowJson(
  status: number,
  body: unknown,
): { response: Response; finish: () => void } {
  let controller: ReadableStreamDefaultController<Uint8Array> | undefined;
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
  });
  return {
    response: new Response(stream, { status, headers: { "Content-Type": "application/json" } }),
    finish: () => {
      controller?.enqueue(new TextEncoder().encode(JSON.stringify(body)));
      controller?.close();
    },
  };
}

export class FakeServer {
  readonly requests: SentRequest[] = [];
  /** Requests that no reply was queued for; a test ends with this empty. */
  readonly unexpected: string[] = [];
  private readonly routes = new Map<string, Reply[]>();

  constructor() {
    vi.stubGlobal("fetch", (input: unknown, init?: RequestInit) => this.handle(input, init));
  }

  /** Queues replies for "METHOD /path"; each request takes the next one. */
  on(route: string, ...replies: Reply[]): this {
    const queue = this.routes.get(route) ?? [];
    queue.push(...replies);
    this.routes.set(route, queue);
    return this;
  }

  /** Requests sent so far, as "METHOD /path". */
  sent(): string[] {
    return this.requests.map((r) => `${r.method} ${r.path}`);
  }

  last(route: string): SentRequest {
    const found = this.requests.filter((r) => `${r.method} ${r.path}` === route).at(-1);
    if (found === undefined)
      throw new Error(`no request ${route}; sent: ${this.sent().join(", ")}`);
    return found;
  }

  private async handle(input: unknown, init: RequestInit | undefined): Promise<Response> {
    if (typeof input !== "string") throw new Error("the client must fetch by path");
    const method = init?.method ?? "GET";
    const record: SentRequest = {
      method,
      path: input,
      headers: init?.headers as Record<string, string> | undefined,
      body: init?.body as string | undefined,
      credentials: init?.credentials,
      initKeys: Object.keys(init ?? {}).sort(),
      response: undefined,
    };
    this.requests.push(record);
    const reply = this.routes.get(`${method} ${input}`)?.shift();
    if (reply === undefined) {
      this.unexpected.push(`${method} ${input}`);
      throw new Error(`unexpected request ${method} ${input}`);
    }
    const settled = reply instanceof Gate ? await reply.promise : reply;
    if (!(settled instanceof Response)) throw settled.reject;
    record.response = settled;
    return settled;
  }
}

/** Gives each test of the file a new FakeServer through `assign`, and checks after each test that
 * no request went unanswered. */
export function freshServerForEachTest(assign: (server: FakeServer) => void): void {
  let current: FakeServer | undefined;
  beforeEach(() => {
    current = new FakeServer();
    assign(current);
  });
  afterEach(() => {
    expect(current?.unexpected).toEqual([]);
    vi.unstubAllGlobals();
  });
}
