// A loopback fake of the AI service at its real paths: the transcription
// upload, the batch result and its download, the model list and chat
// completions. Records every request (method, path, authorization, body).
// `transcript` is a text, or a function of the upload's number (1, 2, ...)
// answering the text of that upload, for files sent in chunks.
// failUploads(n) makes the next n uploads fail with HTTP 503 (each new try
// of a failed upload is an upload too); failUpload(k, times) makes the k-th
// upload from now on (counting only answered ones) fail `times` times before
// it is answered; failSummaries(n) the next n chat completions.
// answerDirectly(true) answers uploads with their transcript at once instead
// of a batch to poll. Each transcript is one segment starting at 5 s. `summary` is a text, or a function of the user
// message asked to summarise. holdSummaries() keeps every summary's answer
// back until releaseSummary(n) answers the n-th one held (from 0),
// holdSummaries(false) ends that; heldSummaries() counts those asked while
// holding. holdUploads() and holdUploads(false) do the same for the uploads
// of audio (heldUploads() counts them).
import http from "node:http";

export async function startFakeAi({ product, transcript, summary, models = ["fake-llm"] }) {
  const requests = [];
  const textOf = (upload) => (typeof transcript === "function" ? transcript(upload) : transcript);
  let uploads = 0;
  let failing = 0;
  let failingUpload = { number: 0, times: 0 };
  let direct = false;
  let held = null;
  let heldUploads = null;
  const summaryOf = (body) => {
    if (typeof summary !== "function") return summary;
    const asked = JSON.parse(body.toString("utf8")).messages ?? [];
    return summary(asked.filter((m) => m.role === "user").map((m) => m.content).join("\n"));
  };
  let failingSummaries = 0;
  const segmentsOf = (upload) => {
    const text = textOf(upload);
    return { text, segments: [{ start: 5, end: 9, text: ` ${text} ` }] };
  };
  const v1 = `/1/ai/${product}`;
  const v2 = `/2/ai/${product}`;
  const json = (res, status, value) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const seen = { method: req.method, path: req.url, authorization: req.headers.authorization, type: req.headers["content-type"], body };
      requests.push(seen);
      if (req.method === "POST" && req.url === `${v1}/openai/audio/transcriptions`) {
        if (failing > 0) {
          failing -= 1;
          return json(res, 503, { error: "the fake service is unavailable" });
        }
        if (failingUpload.number === uploads + 1 && failingUpload.times > 0) {
          failingUpload.times -= 1;
          return json(res, 503, { error: "the fake service is unavailable" });
        }
        const accept = () => {
          uploads += 1;
          if (direct) return json(res, 200, segmentsOf(uploads));
          json(res, 200, { batch_id: `batch-${uploads}` });
        };
        if (heldUploads) return void heldUploads.push(accept);
        return accept();
      }
      const result = new RegExp(`^${v1}/results/(batch-\\d+)(/download)?$`).exec(req.url);
      if (req.method === "GET" && result) {
        if (!result[2]) return json(res, 200, { status: "success" });
        return json(res, 200, segmentsOf(Number(result[1].slice("batch-".length))));
      }
      if (req.method === "GET" && req.url === `${v2}/openai/v1/models`) {
        return json(res, 200, { data: models.map((id) => ({ id })) });
      }
      if (req.method === "POST" && req.url === `${v2}/openai/v1/chat/completions`) {
        if (failingSummaries > 0) {
          failingSummaries -= 1;
          return json(res, 503, { error: "the fake service is unavailable" });
        }
        let answered = false;
        const answer = () => {
          if (answered) return;
          answered = true;
          json(res, 200, { choices: [{ message: { role: "assistant", content: summaryOf(body) } }] });
        };
        if (held) return void held.push(answer);
        return answer();
      }
      json(res, 404, { error: `no such path ${req.url}` });
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    failUploads: (n) => {
      failing = n;
    },
    failUpload: (k, times) => {
      failingUpload = { number: uploads + k, times };
    },
    answerDirectly: (on) => {
      direct = on;
    },
    holdSummaries: (on = true) => {
      // Answers still held are answered when holding ends.
      if (!on) for (const answer of held ?? []) answer();
      held = on ? [] : null;
    },
    heldSummaries: () => (held ? held.length : 0),
    holdUploads: (on = true) => {
      if (!on) for (const accept of heldUploads ?? []) accept();
      heldUploads = on ? [] : null;
    },
    heldUploads: () => (heldUploads ? heldUploads.length : 0),
    releaseSummary: (n) => held[n](),
    failSummaries: (n) => {
      failingSummaries = n;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
