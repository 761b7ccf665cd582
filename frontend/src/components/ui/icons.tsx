import type { ReactNode, SVGAttributes } from "react";

// A small line-icon set drawn on a 24-unit grid with the current text colour.

export interface IconProps extends SVGAttributes<SVGSVGElement> {
  /** Width and height in px (24 by default). */
  size?: number;
}

function make(name: string, body: ReactNode) {
  function IconComponent({ size = 24, className, ...rest }: IconProps) {
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        data-icon={name}
        className={className}
        {...rest}
      >
        {body}
      </svg>
    );
  }
  IconComponent.displayName = `${name}Icon`;
  return IconComponent;
}

export const MicIcon = make(
  "mic",
  <>
    <rect x="9" y="2" width="6" height="12" rx="3" />
    <path d="M5 10v1a7 7 0 0 0 14 0v-1" />
    <path d="M12 18v4" />
  </>,
);
export const UploadIcon = make(
  "upload",
  <>
    <path d="M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" />
    <path d="M12 3v12" />
    <path d="M7 8l5-5 5 5" />
  </>,
);
export const DownloadIcon = make(
  "download",
  <>
    <path d="M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" />
    <path d="M12 3v12" />
    <path d="M7 10l5 5 5-5" />
  </>,
);
export const FileTextIcon = make(
  "file-text",
  <>
    <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
    <path d="M14 2v6h6" />
    <path d="M8 13h8M8 17h8M8 9h2" />
  </>,
);
export const CalendarIcon = make(
  "calendar",
  <>
    <rect x="3" y="4" width="18" height="18" rx="2" />
    <path d="M16 2v4M8 2v4M3 10h18" />
  </>,
);
export const SettingsIcon = make(
  "settings",
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" />
  </>,
);
export const SaveIcon = make(
  "save",
  <>
    <path d="M19 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v11a2 2 0 0 1-2 2z" />
    <path d="M17 21v-8H7v8M7 3v5h8" />
  </>,
);
export const MailIcon = make(
  "mail",
  <>
    <rect x="2" y="4" width="20" height="16" rx="2" />
    <path d="M22 6l-10 7L2 6" />
  </>,
);
export const LockIcon = make(
  "lock",
  <>
    <rect x="3" y="11" width="18" height="11" rx="2" />
    <path d="M7 11V7a5 5 0 0 1 10 0v4" />
  </>,
);
export const HeadphonesIcon = make(
  "headphones",
  <>
    <path d="M3 18v-6a9 9 0 0 1 18 0v6" />
    <path d="M21 19a2 2 0 0 1-2 2h-1v-6h3zM3 19a2 2 0 0 0 2 2h1v-6H3z" />
  </>,
);
export const ScrollIcon = make(
  "scroll",
  <>
    <path d="M8 21h10a2 2 0 0 0 2-2V5a2 2 0 0 0-2-2H8" />
    <path d="M8 3a2 2 0 0 0-2 2v14a2 2 0 0 1-2 2h4" />
    <path d="M11 8h6M11 12h6M11 16h4" />
  </>,
);
export const FolderIcon = make(
  "folder",
  <path d="M4 20h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8l-2-3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2z" />,
);
export const XIcon = make("x", <path d="M18 6L6 18M6 6l12 12" />);
export const CheckIcon = make("check", <path d="M20 6L9 17l-5-5" />);
export const PlusIcon = make("plus", <path d="M12 5v14M5 12h14" />);
export const TrashIcon = make(
  "trash",
  <>
    <path d="M3 6h18M8 6V4h8v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
  </>,
);
export const PencilIcon = make("pencil", <path d="M17 3l4 4L8 20H4v-4z" />);
export const RefreshIcon = make(
  "refresh",
  <>
    <path d="M21 12a9 9 0 0 1-15.5 6.2L3 16M3 12a9 9 0 0 1 15.5-6.2L21 8" />
    <path d="M21 3v5h-5M3 21v-5h5" />
  </>,
);
export const PlayIcon = make("play", <path d="M6 4l14 8-14 8z" />);
export const PauseIcon = make("pause", <path d="M7 4v16M17 4v16" />);
export const SquareIcon = make("square", <rect x="5" y="5" width="14" height="14" rx="1" />);
export const LogInIcon = make(
  "log-in",
  <>
    <path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4" />
    <path d="M10 17l5-5-5-5M15 12H3" />
  </>,
);
export const SendIcon = make("send", <path d="M22 2L11 13M22 2l-7 20-4-9-9-4z" />);
export const CopyIcon = make(
  "copy",
  <>
    <rect x="9" y="9" width="13" height="13" rx="2" />
    <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
  </>,
);
export const LoaderIcon = make("loader", <path d="M21 12a9 9 0 1 1-6.2-8.6" />);
export const CheckCircleIcon = make(
  "check-circle",
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="M8 12l3 3 5-6" />
  </>,
);
export const AlertCircleIcon = make(
  "alert-circle",
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="M12 8v4M12 16h.01" />
  </>,
);
export const InfoIcon = make(
  "info",
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="M12 16v-4M12 8h.01" />
  </>,
);
