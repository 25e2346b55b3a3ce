// Read by the build, not by a page: the first screen's markup, which dashboard.html carries so that the
// window draws it before any script has run.
import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { DashboardRoot } from './DashboardRoot';
import { LoadingScreen } from './FirstScreen';

export function firstScreenMarkup(): { signIn: string; loading: string } {
  return {
    signIn: renderToString(
      <StrictMode>
        <DashboardRoot />
      </StrictMode>,
    ),
    loading: renderToString(<LoadingScreen />),
  };
}
