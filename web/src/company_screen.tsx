import { Alert } from "./alert";
import type { AdministratorRecord, CompanyRecord } from "./api";
import { useFocusOnMount } from "./focus";
import { settingsText } from "./settings_text";

const COMPANY_SCREEN_NAME = "Панель управления";

interface Props {
  administrator: AdministratorRecord;
  company: CompanyRecord;
  /** The logout failure to show, or "" for none. */
  error: string;
  onLogout: () => void;
}

/** The signed-in administrator's read-only view of the company. */
export function CompanyScreen({ administrator, company, error, onLogout }: Props) {
  const landing = useFocusOnMount<HTMLElement>();
  // Named as the login screen is, by its small label's text.
  return (
    <main ref={landing} className="panel" tabIndex={-1} aria-label={COMPANY_SCREEN_NAME}>
      <header className="header">
        <div>
          <p className="eyebrow">{COMPANY_SCREEN_NAME}</p>
          <h1>Orlendis</h1>
        </div>
        <button className="secondary" onClick={onLogout}>
          Выйти
        </button>
      </header>
      {error !== "" && <Alert text={error} />}
      <p>
        Администратор: <strong>{administrator.username}</strong>
      </p>
      <section aria-labelledby="company-heading">
        <h2 id="company-heading">Компания</h2>
        <p className="company-name">{company.name}</p>
        <h3 id="settings-heading">Сохранённые настройки</h3>
        {/* Wide settings scroll inside the block, so a keyboard must be able to reach it. */}
        <pre tabIndex={0} role="region" aria-labelledby="settings-heading">
          {settingsText(company.settings)}
        </pre>
      </section>
    </main>
  );
}
