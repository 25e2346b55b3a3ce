// A page holding only the catalogue list and the action fields of the button editor, driven by browser
// tests through window.__actions.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/shell/globals.css';
import { ActionCatalog } from '../../src/deck/actions/ActionCatalog';
import { ActionFields, ActionPicker, useActionEditor, type StoredAction } from '../../src/deck/actions/ActionFields';

declare global {
  interface Window {
    __actions: { open: (button: StoredAction | null) => void; saved: StoredAction[] };
  }
}

function Editor({ initial }: { initial: StoredAction | null }) {
  const editor = useActionEditor(initial);
  return (
    <div className="fixture-editor" style={{ width: 300, padding: 12, background: 'var(--surface-1)' }}>
      <ActionPicker editor={editor} />
      <ActionFields editor={editor} />
      <button type="button" onClick={() => void editor.commit().then((a) => window.__actions.saved.push(a))}>
        Guardar
      </button>
    </div>
  );
}

function Fixture() {
  const [opened, setOpened] = useState<{ n: number; button: StoredAction | null }>({ n: 0, button: null });
  window.__actions.open = (button) => setOpened((o) => ({ n: o.n + 1, button }));
  return (
    <div style={{ display: 'flex', gap: 16, alignItems: 'flex-start', padding: 12 }}>
      <div style={{ width: 240, height: 680, overflow: 'auto' }}>
        <ActionCatalog />
      </div>
      <Editor key={opened.n} initial={opened.button} />
    </div>
  );
}

window.__actions = { open: () => {}, saved: [] };
createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <Fixture />
  </StrictMode>,
);
