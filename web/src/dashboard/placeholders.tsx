// Stand-ins for the account sign-in and the profile's data, which arrive with the account views: the page
// starts as signed in with one empty top-level page, so the layout around them can be used and tested.
export interface SessionState {
  loading: boolean;
  signedIn: boolean;
}

export interface DeckState {
  loading: boolean;
  error: string | null;
  profileName: string | null;
  pages: { id: string; name: string }[];
}

export function usePlaceholderSession(): SessionState {
  return { loading: false, signedIn: true };
}

export function usePlaceholderDeck(): DeckState {
  return { loading: false, error: null, profileName: 'Perfil 1', pages: [{ id: 'principal', name: 'Principal' }] };
}

export function LoginScreenPlaceholder() {
  return <div className="center-state">Inicia sesión</div>;
}
