// Failure texts shown by the screens.
export const PLATFORM_CHECK_FAILED = "Не удалось проверить состояние платформы.";
export const COMPANY_LOAD_FAILED = "Не удалось загрузить компанию.";
export const CONNECTION_FAILED = "Ошибка соединения.";
export const INSTALLATION_CHECK_FAILED = "Не удалось проверить состояние установки.";
export const INSTALLATION_FAILED = "Ошибка установки.";
export const REGISTRATION_FAILED = "Не удалось зарегистрировать установку. Проверьте подключение.";
export const SETUP_SAVE_FAILED = "Не удалось сохранить компанию и администратора.";
export const SETUP_FAILED = "Ошибка первоначальной настройки.";
export const CREDENTIALS_REFUSED = "Неверное имя пользователя или пароль.";
export const LOGIN_FAILED = "Ошибка входа.";
export const LOGOUT_FAILED = "Не удалось завершить сессию.";
export const RENDER_FAILED = "Ошибка отображения. Перезагрузите страницу.";

/** Log in was throttled; `seconds` comes from the answer's Retry-After, when it had one. */
export function tooManyLogins(seconds: number | null): string {
  return seconds === null || seconds <= 0
    ? "Слишком много попыток входа. Повторите позже."
    : `Слишком много попыток входа. Повторите через ${String(seconds)} с.`;
}
