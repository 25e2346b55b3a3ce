// Editing a profile's smart profiles: on or off, the default page and the rules. Works on a copy; only
// "Guardar" keeps it.
import { useState } from 'react';
import { invoke } from '../shell/bridge';
import { useEscapeKey } from '../ui/useEscapeKey';
import type { SmartProfileConfig, SmartProfileRule } from './smartProfiles';
import './smartProfiles.css';

export interface SmartProfilesDialogProps {
  pages: readonly { id: string; name: string }[];
  config: SmartProfileConfig;
  onSave: (config: SmartProfileConfig) => void;
  onClose: () => void;
}

export function SmartProfilesDialog({ pages, config, onSave, onClose }: SmartProfilesDialogProps) {
  const [draft, setDraft] = useState<SmartProfileConfig>(() => ({ ...config, rules: config.rules.map((r) => ({ ...r })) }));
  const [asking, setAsking] = useState<number | null>(null);
  useEscapeKey(onClose);

  const setRule = (index: number, change: Partial<SmartProfileRule>) =>
    setDraft((d) => ({ ...d, rules: d.rules.map((r, i) => (i === index ? { ...r, ...change } : r)) }));

  const useCurrent = async (index: number) => {
    setAsking(index);
    try {
      const name = await invoke<string | null>('get_foreground_app');
      if (typeof name === 'string' && name.trim() !== '') setRule(index, { process: name });
    } catch (e) {
      console.error('get_foreground_app falló:', e);
    } finally {
      setAsking(null);
    }
  };

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog-card smart-profiles" role="dialog" aria-modal="true" aria-label="Perfiles inteligentes">
        <div className="dialog-header">
          <h2>🧠 Perfiles inteligentes</h2>
          <button type="button" aria-label="Cerrar" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="dialog-body">
          <label className="smart-check">
            <input type="checkbox" checked={draft.enabled} onChange={(e) => setDraft((d) => ({ ...d, enabled: e.target.checked }))} />
            Activar cambio automático de página
          </label>

          <label className="smart-label" htmlFor="smart-default">
            Página por defecto
          </label>
          <select
            id="smart-default"
            value={draft.defaultPageId ?? ''}
            onChange={(e) => setDraft((d) => ({ ...d, defaultPageId: e.target.value === '' ? null : e.target.value }))}
          >
            <option value="">(quedarse donde esté)</option>
            {pages.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <div className="smart-hint">A qué página volver cuando la app en primer plano no tiene regla.</div>

          <div className="smart-label">Reglas</div>
          <div className="smart-rules">
            {draft.rules.length === 0 && <div className="smart-hint">Sin reglas todavía.</div>}
            {draft.rules.map((rule, index) => (
              <div className="smart-rule" key={index}>
                <input
                  type="text"
                  placeholder="proceso.exe"
                  value={rule.process}
                  onChange={(e) => setRule(index, { process: e.target.value })}
                />
                <button
                  type="button"
                  title="Usar la app que tienes en primer plano ahora mismo"
                  disabled={asking === index}
                  onClick={() => void useCurrent(index)}
                >
                  Usar actual
                </button>
                <select value={rule.pageId} aria-label="Página" onChange={(e) => setRule(index, { pageId: e.target.value })}>
                  {pages.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  aria-label="Quitar regla"
                  onClick={() => setDraft((d) => ({ ...d, rules: d.rules.filter((_, i) => i !== index) }))}
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
          <button
            type="button"
            className="smart-add"
            onClick={() => setDraft((d) => ({ ...d, rules: [...d.rules, { process: '', pageId: pages[0]?.id ?? '' }] }))}
          >
            + Añadir regla
          </button>

          <div className="dialog-actions">
            <button type="button" onClick={onClose}>
              Cancelar
            </button>
            <button
              type="button"
              className="primary"
              onClick={() => {
                onSave({ ...draft, rules: draft.rules.filter((r) => r.process.trim() !== '' && r.pageId !== '') });
                onClose();
              }}
            >
              Guardar
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
