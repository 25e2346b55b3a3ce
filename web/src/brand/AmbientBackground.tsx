// A decorative layer behind the main window: a haze, a violet glow and two arcs, drawn once and then still.
export function AmbientBackground() {
  return (
    <div className="ambient" aria-hidden="true">
      <div className="glow" />
      <svg viewBox="0 0 1200 800" preserveAspectRatio="xMidYMid slice">
        <defs>
          <linearGradient id="ambient-arc-a" x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor="var(--green)" stopOpacity="0" />
            <stop offset="0.55" stopColor="var(--green)" stopOpacity="0.28" />
            <stop offset="1" stopColor="var(--green)" stopOpacity="0" />
          </linearGradient>
          <linearGradient id="ambient-arc-b" x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor="var(--violet)" stopOpacity="0" />
            <stop offset="0.5" stopColor="var(--violet)" stopOpacity="0.3" />
            <stop offset="1" stopColor="var(--violet)" stopOpacity="0" />
          </linearGradient>
        </defs>
        <path className="arc" stroke="url(#ambient-arc-a)" d="M-100 700 C 250 420, 650 380, 1300 520" />
        <path className="arc second" stroke="url(#ambient-arc-b)" d="M-80 780 C 300 560, 760 500, 1320 640" />
      </svg>
    </div>
  );
}
