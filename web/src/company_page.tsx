import type { AdministratorRecord, CompanyRecord } from "./api";
import { useFocusOnEntry } from "./focus";
import { settingsText } from "./settings_text";

interface Props {
  administrator: AdministratorRecord;
  company: CompanyRecord;
  /** The logout failure to show, or "" for none. */
  error: string;
  onLogout: () => void;
}

/** The signed-in administrator's read-only view of the company. */
export function CompanyPage({ administrator, company, error, onLogout }: Props) {
  const heading = useFocusOnEntry<HTMLHeadingElement>();
  return (
    <main className="panel">
      <header className="header">
        <div>
          <p className="eyebrow">Панель управления</p>
          <h1 ref={heading} tabIndex={-1}>
            Orlendis
          </h1>
        </div>
        <button className="secondary" onClick={onLogout}>
          Выйти
        </button>
      </header>
      {error !== "" && <p role="alert">{error}</p>}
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
