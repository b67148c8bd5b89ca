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
  administrator: AdministratorRecord | null;
  csrf_token: string;
}

/** What the client takes from a company record. */
export interface CompanyRecord {
  name: string;
  settings: unknown;
}

/** An answer whose status is known; its body is parsed only when `read` is called. */
export interface Answer<T> {
  readonly ok: boolean;
  readonly status: number;
  read(): Promise<T>;
}

interface Call {
  method: "GET" | "POST" | "DELETE";
  headers?: Record<string, string>;
  body?: string;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

function send(path: string, call: Call): Promise<Response> {
  return fetch(path, { ...call, credentials: "same-origin" });
}

// Only 200-299 count as success; the engine has already followed redirects.
function succeeded(response: Response): boolean {
  return response.status >= 200 && response.status <= 299;
}

function answer<T>(response: Response, interpret: (body: unknown) => T): Answer<T> {
  return {
    ok: succeeded(response),
    status: response.status,
    // json() parses whatever Content-Type says, and its failure is the parser's own error.
    read: async () => interpret(await response.json()),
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

function sessionOf(body: unknown): SessionRecord {
  const administrator = field(body, "administrator");
  return {
    administrator: isRecord(administrator) ? { username: text(administrator.username) } : null,
    csrf_token: text(field(body, "csrf_token")),
  };
}

function companyOf(body: unknown): CompanyRecord | null {
  return isRecord(body) ? { name: text(body.name), settings: body.settings } : null;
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

/** DELETE /api/v1/auth/session carrying the session's CSRF token; true on 2xx. */
export async function logOut(csrfToken: string): Promise<boolean> {
  return succeeded(
    await send("/api/v1/auth/session", {
      method: "DELETE",
      headers: { "X-CSRF-Token": csrfToken },
    }),
  );
}

/** GET /api/v1/company; the record is null when the body is not a JSON object. */
export async function readCompany(): Promise<Answer<CompanyRecord | null>> {
  return answer(await send("/api/v1/company", { method: "GET" }), companyOf);
}
