// The edit mode's right-hand column: the action catalogue above the button editor. It appears at once when
// editing starts and slides out before it goes away.
import { useEffect, useState } from 'react';
import { ActionCatalog } from '../actions/ActionCatalog';
import { ButtonEditorPanel, type ButtonEditorPanelProps } from './ButtonEditorPanel';

export const EDIT_SIDEBAR_EXIT_MS = 200;

// Whether the sidebar is in the page: from the start of edit mode until its exit has played.
export function useEditSidebarMounted(editMode: boolean): boolean {
  const [lingering, setLingering] = useState(false);
  useEffect(() => {
    if (editMode) {
      setLingering(true);
      return;
    }
    const timer = setTimeout(() => setLingering(false), EDIT_SIDEBAR_EXIT_MS);
    return () => clearTimeout(timer);
  }, [editMode]);
  return editMode || lingering;
}

export interface EditSidebarProps {
  editMode: boolean;
  editor: ButtonEditorPanelProps;
}

export function EditSidebar({ editMode, editor }: EditSidebarProps) {
  const expanded = editor.open && editor.button !== null;
  return (
    <aside className={`edit-sidebar${editMode ? '' : ' leaving'}${expanded ? ' expanded' : ''}`} aria-label="Edición">
      <div className="edit-sidebar-catalog">
        <ActionCatalog />
      </div>
      {expanded && (
        <div className="edit-sidebar-editor">
          <ButtonEditorPanel {...editor} />
        </div>
      )}
    </aside>
  );
}
