import { useEffect, useState, type ComponentType } from 'react';
import { FirstScreen } from './FirstScreen';

// The dashboard, the account client and the deck come in a module of their own, asked for once the first
// screen is drawn: the window shows its sign-in screen without waiting for them.
export function DashboardRoot() {
  const [App, setApp] = useState<ComponentType | null>(null);
  useEffect(() => {
    let alive = true;
    void import('./DashboardApp').then(({ DashboardApp }) => {
      if (alive) setApp(() => DashboardApp);
    });
    return () => {
      alive = false;
    };
  }, []);
  return App ? <App /> : <FirstScreen />;
}
