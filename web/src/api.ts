// The server's /api/v1/ operations as this client makes them. Paths carry no origin, so every request
// goes to the origin that served the document. There is deliberately no timeout, retry or cancel here:
// an operation ends only when the engine's request does.

/** What the client takes from a setup status answer. */
export interface SetupStatus {
  setup_complete: boolean;
  registration_state: string | null;
}

export interface AdministratorRecord {
  username: string;
}

/** What the client takes from a session record. */
export interface SessionRecord {
  administrator: AdministratorRecord;
  csrf_token: string;
}

/** What the client takes from a company record. */
export interface CompanyRecord {
  name: string;
  settings: unknown;
}

/** Why a request gave nothing the client can use: no HTTP answer at all, or a body that is not the
 * record asked for. The engine's and the parser's own messages are kept only as the cause, since
 * they are not meant for the user. */
export class RequestFailure extends Error {
  constructor(
    readonly kind: "network" | "unreadable",
    cause: unknown,
  ) {
    super(kind === "network" ? "no answer" : "unreadable body", { cause });
    this.name = "RequestFailure";
  }
}

/** The status of an answer whose body is never read. */
export interface Outcome {
  readonly ok: boolean;
  readonly status: number;
}

/** An answer whose status is known; its body is parsed only when `read` is called. */
export interface Answer<T> extends Outcome {
  /** Seconds from `Retry-After` (delta-seconds or an HTTP date), or null without a usable one. */
  readonly retryAfter: number | null;
  read(): Promise<T>;
}

interface Call {
  method: "GET" | "POST" | "DELETE";
  headers?: Record<string, string>;
  body?: string;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

async function send(path: string, call: Call): Promise<Response> {
  try {
    return await fetch(path, { ...call, credentials: "same-origin" });
  } catch (failure) {
    throw new RequestFailure("network", failure);
  }
}

// Only 200-299 count as success; the engine has already followed redirects.
function succeeded(response: Response): boolean {
  return response.status >= 200 && response.status <= 299;
}

function outcome(response: Response): Outcome {
  return { ok: succeeded(response), status: response.status };
}

/** `Retry-After` in whole seconds from now (RFC 9110: delta-seconds or an HTTP date). */
export function retryAfterSeconds(value: string | null, now = Date.now()): number | null {
  if (value === null) return null;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Number(text);
  const date = Date.parse(text);
  if (Number.isNaN(date) || !/[A-Za-z]/.test(text)) return null;
  return Math.max(0, Math.ceil((date - now) / 1000));
}

function answer<T>(response: Response, interpret: (body: unknown) => T): Answer<T> {
  return {
    ...outcome(response),
    retryAfter: retryAfterSeconds(response.headers.get("Retry-After")),
    // json() parses whatever Content-Type says; a body that does not parse, or is not the record
    // asked for, is one failure to the caller.
    read: async () => {
      let body: unknown;
      try {
        body = await response.json();
      } catch (failure) {
        throw new RequestFailure("unreadable", failure);
      }
      return interpret(body);
    },
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function field(body: unknown, name: string): unknown {
  return isRecord(body) ? body[name] : undefined;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function setupStatusOf(body: unknown): SetupStatus {
  const state = field(body, "registration_state");
  return {
    setup_complete: field(body, "setup_complete") === true,
    registration_state: typeof state === "string" ? state : null,
  };
}

// The company page needs the administrator object; a record without one is no session record.
function sessionOf(body: unknown): SessionRecord {
  const administrator = field(body, "administrator");
  if (!isRecord(administrator)) {
    throw new RequestFailure("unreadable", new Error("no administrator in the session record"));
  }
  return {
    administrator: { username: text(administrator.username) },
    csrf_token: text(field(body, "csrf_token")),
  };
}

function companyOf(body: unknown): CompanyRecord {
  if (!isRecord(body)) {
    throw new RequestFailure("unreadable", new Error("the company record is not an object"));
  }
  return { name: text(body.name), settings: body.settings };
}

/** GET /api/v1/setup/status; the body is read on demand. */
export async function readSetupStatus(): Promise<Answer<SetupStatus>> {
  return answer(await send("/api/v1/setup/status", { method: "GET" }), setupStatusOf);
}

/** POST /api/v1/setup/registration with an empty body; true on 2xx. The body is never read. */
export async function registerInstallation(): Promise<boolean> {
  return succeeded(await send("/api/v1/setup/registration", { method: "POST" }));
}

/** POST /api/v1/setup/administrator; true on 2xx. Values go exactly as typed. */
export async function createCompanyAndAdministrator(
  companyName: string,
  username: string,
  password: string,
): Promise<boolean> {
  const body = JSON.stringify({
    company_name: companyName,
    company_settings: {},
    username,
    password,
  });
  return succeeded(
    await send("/api/v1/setup/administrator", { method: "POST", headers: JSON_HEADERS, body }),
  );
}

/** GET /api/v1/auth/session; non-2xx means there is no live login session. */
export async function readSession(): Promise<Answer<SessionRecord>> {
  return answer(await send("/api/v1/auth/session", { method: "GET" }), sessionOf);
}

/** POST /api/v1/auth/session with the credentials as typed. */
export async function logIn(username: string, password: string): Promise<Answer<SessionRecord>> {
  const body = JSON.stringify({ username, password });
  return answer(
    await send("/api/v1/auth/session", { method: "POST", headers: JSON_HEADERS, body }),
    sessionOf,
  );
}

/** DELETE /api/v1/auth/session carrying the session's CSRF token. The body is never read. */
export async function logOut(csrfToken: string): Promise<Outcome> {
  return outcome(
    await send("/api/v1/auth/session", {
      method: "DELETE",
      headers: { "X-CSRF-Token": csrfToken },
    }),
  );
}

/** GET /api/v1/company; reading fails when the body is not a JSON object. */
export async function readCompany(): Promise<Answer<CompanyRecord>> {
  return answer(await send("/api/v1/company", { method: "GET" }), companyOf);
}
