// A row of vertical faders: the PC's master volume ("Sistema") and one per application playing sound.
// Mounted afresh each time it is shown; nothing survives between showings.
import { useEffect, useState } from 'react';
import { invoke } from '../shell/bridge';
import { VerticalFader } from './VerticalFader';
import { displayName, INITIAL_MASTER, MixerCore, REFRESH_PERIOD_MS, type AudioSession, type MixerView } from './mixerCore';
import './mixer.css';

export interface SoundMixerPanelProps {
  compact?: boolean;
}

export function SoundMixerPanel({ compact = false }: SoundMixerPanelProps) {
  const [core, setCore] = useState<MixerCore | null>(null);
  const [view, setView] = useState<MixerView>({ master: INITIAL_MASTER, sessions: [] });

  useEffect(() => {
    const mixer = new MixerCore(invoke, () => Date.now(), setView);
    setCore(mixer);
    void mixer.refresh();
    // A hidden window (the tray mini-menu between showings) asks the PC nothing; it catches up when shown.
    const refreshShown = () => {
      if (document.visibilityState !== 'hidden') void mixer.refresh();
    };
    const timer = setInterval(refreshShown, REFRESH_PERIOD_MS);
    document.addEventListener('visibilitychange', refreshShown);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', refreshShown);
      mixer.unmount();
    };
  }, []);

  return (
    <div className={compact ? 'mixer-panel mixer-compact' : 'mixer-panel'}>
      <div className={compact ? 'mixer-row mixer-row-compact' : 'mixer-row'}>
        <div className="mixer-card mixer-master">
          <div className="mixer-glyph" aria-hidden="true">
            🔊
          </div>
          <div className="mixer-name">Sistema</div>
          <div className="mixer-fader">
            <VerticalFader level={view.master} onChange={(level) => core?.moveMaster(level)} />
          </div>
          <div className="mixer-value">{view.master}%</div>
        </div>
        {view.sessions.map((entry) => (
          <SessionCard key={entry.name} entry={entry} onLevel={(level) => core?.moveSession(entry, level)} />
        ))}
        {view.sessions.length === 0 && (
          <div className="mixer-empty">Ninguna otra app está reproduciendo sonido ahora mismo.</div>
        )}
      </div>
    </div>
  );
}

function SessionCard({ entry, onLevel }: { entry: AudioSession; onLevel: (level: number) => void }) {
  const level = Math.round(entry.volume);
  return (
    <div className="mixer-card" data-session={entry.name}>
      {entry.icon ? (
        <img className="mixer-icon" src={entry.icon} alt="" />
      ) : (
        <div className="mixer-glyph" aria-hidden="true">
          {entry.muted ? '🔇' : '🔈'}
        </div>
      )}
      <div className="mixer-name" title={entry.name}>
        {displayName(entry.name)}
      </div>
      <div className="mixer-fader">
        <VerticalFader level={level} onChange={onLevel} />
      </div>
      <div className="mixer-value">{level}%</div>
    </div>
  );
}
