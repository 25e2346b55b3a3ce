// The first step of adding a page: start blank, or from a template.
import { useEscapeKey } from '../../ui/useEscapeKey';

export interface NewPageDialogProps {
  onBlank: () => void;
  onTemplate: () => void;
  onClose: () => void;
}

export function NewPageDialog(props: NewPageDialogProps) {
  useEscapeKey(props.onClose);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="dialog-card" role="dialog" aria-modal="true" aria-label="Nueva página">
        <div className="dialog-header">
          <h2>Nueva página</h2>
          <button type="button" aria-label="Cerrar" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="dialog-body">
          <button type="button" className="settings-row" onClick={props.onBlank}>
            <span className="row-icon">＋</span>
            <span className="row-text">
              <span>En blanco</span>
              <span className="row-sub">Empieza sin botones y añade los que quieras.</span>
            </span>
          </button>
          <button type="button" className="settings-row" onClick={props.onTemplate}>
            <span className="row-icon">✨</span>
            <span className="row-text">
              <span>Usar una plantilla</span>
              <span className="row-sub">Botones ya preparados para Discord, OBS, el sistema…</span>
            </span>
          </button>
        </div>
      </div>
    </div>
  );
}
