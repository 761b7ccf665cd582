import { useEffect, useState, type FormEvent } from "react";
import { invoke } from "./lib/bridge";
import { getName, getVersion } from "./lib/shell";
import logo from "./assets/tavimor-logo.png";

// The start page until the full front end lands: the logo, the product's name
// and version as the shell reports them, a greeting from the native side, and
// a form that runs any command with JSON arguments.
export default function App() {
  const [identity, setIdentity] = useState("");
  const [name, setName] = useState("World");
  const [command, setCommand] = useState("greet");
  const [args, setArgs] = useState('{"name": "World"}');
  const [answer, setAnswer] = useState("");
  const [error, setError] = useState("");
  // Counts finished calls, so that a watcher can tell a new answer from the last.
  const [settled, setSettled] = useState(0);

  useEffect(() => {
    Promise.all([getName(), getVersion()])
      .then(([n, v]) => setIdentity(`${n} ${v}`))
      .catch((e: unknown) => setError(String(e)));
  }, []);

  const run = async (cmd: string, cmdArgs: Record<string, unknown>) => {
    setAnswer("");
    setError("");
    try {
      const value = await invoke<unknown>(cmd, cmdArgs);
      setAnswer(typeof value === "string" ? value : JSON.stringify(value));
    } catch (e) {
      setError(String(e));
    }
    setSettled((n) => n + 1);
  };

  const greet = (e: FormEvent) => {
    e.preventDefault();
    void run("greet", { name });
  };

  const runCommand = (e: FormEvent) => {
    e.preventDefault();
    let parsed: unknown;
    try {
      parsed = args.trim() === "" ? {} : JSON.parse(args);
    } catch (err) {
      setAnswer("");
      setError(`Arguments are not valid JSON: ${String(err)}`);
      return;
    }
    void run(command, parsed as Record<string, unknown>);
  };

  const field = "rounded-md border border-input bg-background px-3 py-2 text-sm outline-none focus:ring-2 focus:ring-ring";
  const button = "rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:opacity-90";

  return (
    <main data-settled={settled} className="mx-auto flex min-h-screen max-w-xl select-none flex-col items-center gap-6 p-10">
      <img src={logo} alt="Tavimor" className="h-12 w-auto" />
      <p data-testid="identity" className="text-sm text-muted-foreground">
        {identity}
      </p>

      <form onSubmit={greet} className="flex w-full gap-2 rounded-lg border bg-card p-4">
        <input
          data-testid="name"
          className={`${field} flex-1`}
          value={name}
          onChange={(e) => setName(e.target.value)}
          placeholder="Your name"
        />
        <button data-testid="greet" type="submit" className={button}>
          Greet
        </button>
      </form>

      <form onSubmit={runCommand} className="flex w-full flex-col gap-2 rounded-lg border bg-card p-4">
        <label className="text-sm font-medium">Run a command</label>
        <input data-testid="command" className={field} value={command} onChange={(e) => setCommand(e.target.value)} />
        <input data-testid="args" className={field} value={args} onChange={(e) => setArgs(e.target.value)} />
        <button data-testid="run" type="submit" className={button}>
          Run
        </button>
      </form>

      <p data-testid="answer" className="min-h-5 text-sm">
        {answer}
      </p>
      <p data-testid="error" role="alert" className="min-h-5 text-sm text-destructive">
        {error}
      </p>
    </main>
  );
}
