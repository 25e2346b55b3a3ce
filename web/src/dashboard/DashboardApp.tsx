import { useEffect } from 'react';
import { invoke } from '../globals/bridge';
import { useAccent } from '../globals/useAccent';
import { useTheme } from '../globals/useTheme';
import { DashboardMain } from './DashboardMain';
import { firstRunAutostart } from './firstRunAutostart';
import { LoginScreenPlaceholder, usePlaceholderSession } from './placeholders';

export function DashboardApp() {
  const [theme, setTheme] = useTheme();
  const [accent, setAccent] = useAccent();
  const session = usePlaceholderSession();

  useEffect(() => {
    void firstRunAutostart(invoke, localStorage);
  }, []);

  if (session.loading) return <div className="center-state">Cargando…</div>;
  if (!session.signedIn) return <LoginScreenPlaceholder />;
  return <DashboardMain theme={theme} onTheme={setTheme} accent={accent} onAccent={setAccent} />;
}
